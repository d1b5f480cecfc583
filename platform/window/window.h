// Window classes, windows and message queues, as far as programs without a desktop use them: hidden
// windows that receive messages (device-change broadcasts, a thread's own requests) and the loop that
// pumps them.
//
// Windows belong to the process and to the thread that created them; each thread gets a message queue
// the first time it calls a message function or creates a window, and loses it (with its windows) when
// it ends. Posted messages wait in the queue until GetMessage/PeekMessage takes them; a message sent
// from another thread runs the window procedure on the window's own thread, inside its GetMessage or
// PeekMessage, while the sender waits for the result (SendMessageTimeoutW gives up after its time-out,
// and at once when the window or its thread goes away). Sent messages go before posted ones; WM_QUIT
// comes when nothing else is queued.
//
// Nothing is drawn: sizes, positions and styles are kept for the caller and have no effect.
#pragma once

#include <memory>

#include "platform/base/errors.h"
#include "platform/base/types.h"

struct HWND__;
using HWND = HWND__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;

using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr UINT WM_USER = 0x0400;

constexpr DWORD WS_OVERLAPPED = 0x00000000u;
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

// A window procedure's answer to a device-removal query that refuses it.
constexpr LRESULT BROADCAST_QUERY_DENY = 0x424D5144;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

struct WNDCLASSEXW {
  UINT cbSize;  // sizeof(WNDCLASSEXW)
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

// What WM_CREATE's lparam points to.
struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

// A class is registered per module instance under its name (compared without case);
// ERROR_CLASS_ALREADY_EXISTS when that instance registered the name already. The result is the class
// atom (0 on failure).
ATOM RegisterClassExW(const WNDCLASSEXW* window_class);
ATOM RegisterClassW(const WNDCLASSW* window_class);
// ERROR_CLASS_DOES_NOT_EXIST for an unknown class, ERROR_CLASS_HAS_WINDOWS while windows of it exist.
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);

// Creates a window of a registered class on the calling thread and sends it WM_CREATE (lparam: a
// CREATESTRUCTW); a procedure that answers -1 fails the creation. ERROR_CANNOT_FIND_WND_CLASS for an
// unknown class.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Only the window's own thread may destroy it (ERROR_ACCESS_DENIED otherwise). WM_DESTROY and then
// WM_NCDESTROY are sent to the procedure; messages sent to the window and not yet served fail.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// The id of the thread that owns the window (0 for a handle that names none); the process id to
// *process_id when it is given.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id);

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The window the user works in: there is no desktop here, so there is none (null).
HWND GetForegroundWindow();

// Waits for the next message of the calling thread's queue for `window` (null: any window and the
// thread's own messages) within [filter_min, filter_max] (both 0: any). Serves messages sent to the
// thread's windows meanwhile. 0 for WM_QUIT, -1 for a handle that names no window, else nonzero.
BOOL GetMessageW(LPMSG message, HWND window, UINT filter_min, UINT filter_max);
// The same without waiting: FALSE when no message is queued.
BOOL PeekMessageW(LPMSG message, HWND window, UINT filter_min, UINT filter_max, UINT remove);
// Keyboard translation: nothing to translate here (FALSE).
BOOL TranslateMessage(const MSG* message);
// Runs the procedure of the message's window; 0 for a thread message.
LRESULT DispatchMessageW(const MSG* message);

// ERROR_INVALID_WINDOW_HANDLE for a handle that names no window.
BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// ERROR_INVALID_THREAD_ID when the thread has no message queue (it never called a message function).
BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam);
// Makes the calling thread's GetMessage return WM_QUIT with this exit code once its queue is empty.
void PostQuitMessage(int exit_code);

// Runs the window's procedure and returns its result: at once on the window's own thread, otherwise
// on that thread (see above) while the caller waits.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// The same with a time-out in milliseconds (platform time): 0 with ERROR_TIMEOUT when it passes, with
// ERROR_INVALID_WINDOW_HANDLE when the window goes away first; else nonzero with the procedure's
// result in *result.
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT flags, UINT timeout,
                            DWORD_PTR* result);

namespace winhost::window {

// Sends a message to a window without waiting for it to be served (SendNotifyMessage with data): on the
// window's own thread the procedure runs at once, otherwise it runs there before the posted messages;
// `keep_alive` (what lparam points into) is held until the procedure has returned. False
// (ERROR_INVALID_WINDOW_HANDLE) when the window does not exist.
bool SendWithoutWaiting(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                        std::shared_ptr<void> keep_alive);

}  // namespace winhost::window
