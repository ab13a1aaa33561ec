#pragma once
// The program's one-line status text. Tasks set it; the main window watches it
// and shows it in its label, so the text reaches the window without being
// passed through the click handlers. Setting it is immediate; the window
// paints the new text when its events are next processed. The task context
// (TaskContext.h) holds the program's one status line.

#include <QString>
#include <functional>

namespace fieldtab {

class StatusLine {
  public:
    using Observer = std::function<void(const QString&)>;

    const QString& Text() const { return text_; }
    void Set(const QString& text);
    // The one observer (the main window); an empty one stops the watching.
    void Watch(Observer observer);

  private:
    QString text_;
    Observer observer_;
};

}  // namespace fieldtab
