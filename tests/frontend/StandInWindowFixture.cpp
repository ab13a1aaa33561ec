/*
 * Parses result files back into numbers and carries the window through one test. MakeForm relies
 * on SetUp having registered the package, and sends the window's messages and ends into lists.
 * Parse failures are noted without stopping the reading.
 */
#include "tests/frontend/StandInWindowFixture.h"

#include <QFile>
#include <cmath>

#include "frontend/NumberText.h"
#include "frontend/TaskContext.h"
#include "veltrex/StandIn.h"

namespace fieldtab::testing {

std::string ReadFile(const QString& path) {
    QFile file(path);
    // Without QIODevice::Text the CR LF pairs arrive unchanged, as ReadRecords needs.
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<missing>";
}

std::vector<Record> ReadRecords(const QString& path) {
    const std::string text = ReadFile(path);
    std::vector<Record> records;
    std::size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        const std::string line = text.substr(start, end - start);
        start = end + 2;
        Record record;
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = line.find(',', from);
            // At the last field comma is npos, so the huge count is cut at the line's end.
            auto value = ParseDecimal(line.substr(from, comma - from));
            EXPECT_TRUE(value) << line;
            record.push_back(value.value_or(NAN));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        EXPECT_EQ(record.size(), 5u) << line;
        records.push_back(record);
    }
    // A missing file fails here: no CR LF, so start stays 0 against 9 characters.
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    return records;
}

void StandInWindowTest::SetUp() {
    ASSERT_TRUE(base_.isValid());
    veltrex::RegisterStandIn();
}

void StandInWindowTest::MakeForm(const std::string& applicationClass) {
    form_ = std::make_unique<Form1>(applicationClass);
    form_->Context().SetMessageFunction([this](const QString& text) { messages_ << text; });
    form_->Context().SetEndFunction([this](int status) { endings_ << status; });
}

void StandInWindowTest::TearDown() {
    // The callbacks write to messages_ and endings_, which would otherwise be destroyed before
    // form_.
    form_.reset();
    qunsetenv("VELTREX_PROBLEMS");
}

}  // namespace fieldtab::testing
