#include "veltrex/ProblemModel.h"

#include "veltrex/Errors.h"

namespace veltrex {

void ModelItem::SetValue(double value) {
    Guarded("SetValue", [&] { state_->SetMainValue(state_->FindItem(name_), value); });
}

// The stand-in applies each value as it is set; the bracket only has to match.
void ModelItems::BeginChange(std::int32_t /*flags*/) {
    Guarded("BeginChange", [&] { state_->BeginChange(); });
}

void ModelItems::EndChange(std::int32_t /*a*/, std::int32_t /*b*/) {
    Guarded("EndChange", [&] { state_->EndChange(); });
}

// The two further texts of Item select a sub-item in other packages; the
// stand-in's labels have none, so they are not used.
std::shared_ptr<automation::SolverModelItem> ModelItems::Item(const std::string& name,
                                                              const std::string& /*a*/,
                                                              const std::string& /*b*/) {
    return Guarded("Item", [&]() -> std::shared_ptr<automation::SolverModelItem> {
        state_->FindItem(name);  // raises for a label the problem does not give
        return std::make_shared<ModelItem>(state_, name);
    });
}

std::shared_ptr<automation::SolverModelItems> ProblemModel::Items() {
    return Guarded("Items", [&] { return std::make_shared<ModelItems>(state_); });
}

}  // namespace veltrex
