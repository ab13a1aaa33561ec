/*
 * Shortens a message, puts it in a modal box and waits for the box to close. ShownMessageText
 * limits the text and reports through a flag whether it cut anything, which decides if the details
 * must carry the whole text. ScreenBoundBox then corrects size and position at show time, when the
 * frame can be measured.
 */
#include "frontend/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QStringList>

#include "frontend/TaskTexts.h"

namespace fieldtab {

namespace {

// Keeps the box, title bar included, on the screen it shows on.
class ScreenBoundBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
        if (!shownOn) return;
        const QRect room = shownOn->availableGeometry();
        // resize() takes a size without the frame, so the title bar and borders come off the room
        // first.
        const QSize frameExtra = frameGeometry().size() - size();
        const QSize most = room.size() - frameExtra;
        if (width() > most.width() || height() > most.height())
            resize(std::min(width(), most.width()), std::min(height(), most.height()));
        QRect frame = frameGeometry();
        if (!room.contains(frame)) {
            // QRect::right() is left + width - 1, hence the + 1: in a room from 0 to 1919, a frame
            // 400 wide may start at 1520 at most. The inner max keeps the bounds in order for
            // clamp when the frame is wider than the room.
            frame.moveLeft(std::clamp(frame.left(), room.left(),
                                      std::max(room.left(), room.right() - frame.width() + 1)));
            frame.moveTop(std::clamp(frame.top(), room.top(),
                                     std::max(room.top(), room.bottom() - frame.height() + 1)));
            move(frame.topLeft());
        }
    }
};

}  // namespace

QString ShownMessageText(const QString& text, bool* cut) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    // A final line break counts as one more, empty line, so twelve lines ending in one are cut.
    bool shortened = lines.size() > kMessageLines;
    QStringList shown;
    for (qsizetype i = 0; i < lines.size() && i < kMessageLines; ++i) {
        QString line = lines[i];
        if (line.size() > kMessageLineChars) {
            line = line.left(kMessageLineChars) + QStringLiteral("…");
            shortened = true;
        }
        shown << line;
    }
    if (cut) *cut = shortened;
    if (!shortened) return text;
    return shown.join(QLatin1Char('\n')) + QStringLiteral("\n…\n") + kMessageCutNote;
}

void ShowMessageBox(const QString& text, const QString& details) {
    bool cut = false;
    ScreenBoundBox box(QMessageBox::NoIcon, QString::fromLatin1(kProgramTitle),
                       ShownMessageText(text, &cut), QMessageBox::Ok, QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    // Otherwise Qt could take text that looks like markup for rich text.
    box.setTextFormat(Qt::PlainText);
    if (cut)
        box.setDetailedText(details.isEmpty() ? text : text + QStringLiteral("\n\n") + details);
    else if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

}  // namespace fieldtab
