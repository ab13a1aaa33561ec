/*
 * Stores the text before calling the observer, so Text() already returns it there.
 */
#include "frontend/StatusLine.h"

namespace fieldtab {

void StatusLine::Set(const QString& text) {
    text_ = text;
    if (observer_) observer_(text_);
}

void StatusLine::Watch(Observer observer) { observer_ = std::move(observer); }

}  // namespace fieldtab
