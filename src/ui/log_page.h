// LogPage: page 3 of the main window. Shows the tail of the application log in a read-only
// view that refreshes itself every three seconds while the page is visible, and offers to
// refresh at once, to empty the log and to open its folder.
#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace halvora {

class LogPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogPage)

public:
    static constexpr int REFRESH_MS = 3000;

    // interval_ms is the automatic refresh period; tests pass a short one.
    explicit LogPage(QWidget* parent = nullptr, int interval_ms = REFRESH_MS);
    ~LogPage() override;

    // Replaces the view's content with the last 300 lines of the log and scrolls to the end.
    void refresh();

signals:
    void back();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _clear();
    void _open_folder();

    // Roles (widget_role.h) for whoever looks the page over: path_label, view, refresh_timer,
    // back_button, refresh_button, clear_button, folder_button.
    QLabel* path_lbl = nullptr;
    QPlainTextEdit* text = nullptr;
    QTimer* _timer = nullptr;
    QPushButton* back_btn = nullptr;
    QPushButton* refresh_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QPushButton* folder_btn = nullptr;
};

} // namespace halvora
