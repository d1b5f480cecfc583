// Message boxes. Nothing is shown: a box is answered by what the administrator set beforehand with
// `winhost ui answer yes|no|enter` (one answer per box, taken in the order given, for every process
// of the host), or, when nothing is set, by its default button, as Enter would. An answer naming a
// button the box lacks counts as Enter.
//
// Each box is recorded in $WINHOST_ROOT/ui/messageboxes.jsonl, one JSON object a line:
//   {"caption": "...", "text": "...", "flags": N, "answer": ID}
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/window/window.h"

// Buttons.
constexpr UINT MB_OK = 0x00000000u;
constexpr UINT MB_OKCANCEL = 0x00000001u;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002u;
constexpr UINT MB_YESNOCANCEL = 0x00000003u;
constexpr UINT MB_YESNO = 0x00000004u;
constexpr UINT MB_RETRYCANCEL = 0x00000005u;
constexpr UINT MB_CANCELTRYCONTINUE = 0x00000006u;
constexpr UINT MB_TYPEMASK = 0x0000000Fu;
// Icons.
constexpr UINT MB_ICONHAND = 0x00000010u;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020u;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030u;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040u;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
// Default button (the first when none is named).
constexpr UINT MB_DEFBUTTON1 = 0x00000000u;
constexpr UINT MB_DEFBUTTON2 = 0x00000100u;
constexpr UINT MB_DEFBUTTON3 = 0x00000200u;
constexpr UINT MB_DEFBUTTON4 = 0x00000300u;
constexpr UINT MB_DEFMASK = 0x00000F00u;
// Modality and placement (kept in the record only).
constexpr UINT MB_APPLMODAL = 0x00000000u;
constexpr UINT MB_SYSTEMMODAL = 0x00001000u;
constexpr UINT MB_TASKMODAL = 0x00002000u;
constexpr UINT MB_SETFOREGROUND = 0x00010000u;
constexpr UINT MB_TOPMOST = 0x00040000u;
constexpr UINT MB_SERVICE_NOTIFICATION = 0x00200000u;

// Results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;

constexpr DWORD ERROR_INVALID_MSGBOX_STYLE = 1438;

// The button pressed; 0 with ERROR_INVALID_MSGBOX_STYLE for an unknown button set (flags & MB_TYPEMASK
// above 6). A default button the set lacks is its first, as on Windows; a null caption is "Error".
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

namespace winhost::window {

// Queues an answer for the host's next message box: "yes", "no" or "enter" (any case). False for any
// other word or when the host state can't be written.
bool QueueMessageBoxAnswer(const std::string& answer);
// The answers still queued, oldest first.
std::vector<std::string> QueuedMessageBoxAnswers();
// The recorded boxes, oldest first (each line's JSON text).
std::vector<std::string> RecordedMessageBoxes();

}  // namespace winhost::window
