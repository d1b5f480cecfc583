/*
 * Answers message boxes without showing them. Words queued in a host state file are taken one per
 * box, oldest first, and matched to a button; without a usable word the default button is pressed.
 * The box is then logged as a JSON line with the button chosen, and both the queue and the log can
 * be read back.
 */
#include "platform/window/message_box.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/errors.h"
#include "platform/base/host.h"
#include "platform/base/text.h"
#include "platform/machine/host_state.h"

namespace winhost::window {
namespace {

constexpr char kAnswersFile[] = "ui/answers.json";
constexpr char kRecordFile[] = "ui/messageboxes.jsonl";

// Changes only ASCII letters; other bytes, such as those of UTF-8 characters, pass through.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// The buttons of a set, left to right; empty for an unknown set.
std::vector<int> Buttons(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK:
      return {IDOK};
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE:
      return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default:
      return {};
  }
}

// Takes the oldest queued answer; empty when none is queued.
std::string TakeAnswer() {
  std::string answer;
  UpdateHostState(kAnswersFile, [&](nlohmann::json& state) {
    if (!state.is_object() || !state.contains("answers") || !state["answers"].is_array() ||
        state["answers"].empty())
      return;
    nlohmann::json& answers = state["answers"];
    // An entry that isn't a string is still removed, so it can't block the queue; that box gets
    // the default button.
    if (answers[0].is_string()) answer = answers[0].get<std::string>();
    answers.erase(answers.begin());
  });
  return answer;
}

// JSON escapes line breaks inside the text, so one box is one line. If the file can't be opened,
// the box goes unrecorded and the caller still gets its answer.
void Record(const std::string& caption, const std::string& text, UINT type, int answer) {
  const std::string line =
      nlohmann::json{{"caption", caption}, {"text", text}, {"flags", type}, {"answer", answer}}.dump() + "\n";
  const int fd = ::open(HostPath(kRecordFile).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

bool QueueMessageBoxAnswer(const std::string& answer) {
  const std::string word = Lower(answer);
  // "enter" selects the default button, as it matches neither yes nor no in MessageBoxW.
  if (word != "yes" && word != "no" && word != "enter") return false;
  return UpdateHostState(kAnswersFile, [&](nlohmann::json& state) {
    if (!state.is_object()) state = nlohmann::json::object();
    if (!state.contains("answers") || !state["answers"].is_array())
      state["answers"] = nlohmann::json::array();
    state["answers"].push_back(word);
  });
}

std::vector<std::string> QueuedMessageBoxAnswers() {
  std::vector<std::string> answers;
  const nlohmann::json state = ReadHostState(kAnswersFile);
  if (state.is_object() && state.contains("answers") && state["answers"].is_array())
    for (const auto& answer : state["answers"])
      if (answer.is_string()) answers.push_back(answer.get<std::string>());
  return answers;
}

std::vector<std::string> RecordedMessageBoxes() {
  std::vector<std::string> lines;
  std::ifstream in(HostRoot() + "/" + kRecordFile);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

}  // namespace winhost::window

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
  const std::vector<int> buttons = winhost::window::Buttons(type);
  if (buttons.empty()) {
    SetLastError(ERROR_INVALID_MSGBOX_STYLE);
    return 0;
  }
  // The shift turns the default-button flag into an index: MB_YESNO with MB_DEFBUTTON2 gives 0x100
  // >> 8 = 1, so IDNO. MB_DEFBUTTON3 gives 2, past the end of that pair, and falls back to IDYES.
  const std::size_t default_index = (type & MB_DEFMASK) >> 8;
  int pressed = buttons[default_index < buttons.size() ? default_index : 0];
  // Taken after the style check, so a rejected call uses up no answer.
  const std::string answer = winhost::window::TakeAnswer();
  const int wanted = answer == "yes" ? IDYES : answer == "no" ? IDNO : 0;
  // A word counts only if the box has that button: "yes" on an MB_OK box leaves IDOK pressed,
  // though the word is used up.
  for (const int button : buttons)
    if (button == wanted) pressed = button;
  winhost::window::Record(caption != nullptr ? winhost::WideToUtf8(caption) : std::string("Error"),
                          text != nullptr ? winhost::WideToUtf8(text) : std::string(), type, pressed);
  return pressed;
}
