// Qt does not let an exception travel through its event dispatch, so every
// event handler of the window is connected through Guarded(): the one place
// where an exception leaving a handler is caught. Its text is shown in an
// error box and the program goes on.
#pragma once

#include <QWidget>
#include <exception>
#include <utility>

// Shows the text of the exception in a modal error box owned by `owner`.
void ShowException(QWidget *owner, std::exception_ptr error);

template <class Handler>
auto Guarded(QWidget *owner, Handler handler)
{
    return [owner, handler = std::move(handler)]() noexcept {
        try {
            handler();
        } catch (...) {
            ShowException(owner, std::current_exception());
        }
    };
}
