// winhost ui: the person in front of the host. `answer WORD...` queues the answers of the next message
// boxes (yes, no, or enter for the default button), one a box, taken in order by every process of the
// host; a box with nothing queued gets its default button. `boxes` lists the boxes shown so far.
#include <cstdio>
#include <string>

#include "platform/window/message_box.h"
#include "tools/winhost/command.h"

namespace {

constexpr char kUsage[] =
    "winhost ui answer yes|no|enter [...]\n"
    "winhost ui boxes\n\n"
    "answer   queues the answers of the host's next message boxes, one a box, in order: yes, no, or\n"
    "         enter (the box's default button); a box with nothing queued gets its default button\n"
    "boxes    lists the message boxes shown so far (ui/messageboxes.jsonl), one JSON object a line\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "winhost ui: %s\nusage: winhost ui answer yes|no|enter [...] | winhost ui boxes\n",
               problem);
  return winhost::tool::kUsageError;
}

int RunUi(int argc, char** argv) {
  if (winhost::tool::AsksForUsage(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2) return Usage("a verb is needed");
  const std::string verb = argv[1];
  if (verb == "boxes") {
    if (argc > 2) return Usage("boxes takes no arguments");
    for (const std::string& line : winhost::window::RecordedMessageBoxes())
      std::printf("%s\n", line.c_str());
    return 0;
  }
  if (verb != "answer") return Usage(("unknown verb '" + verb + "'").c_str());
  if (argc < 3) return Usage("answer needs yes, no or enter");
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word != "yes" && word != "no" && word != "enter" && word != "YES" && word != "NO" && word != "ENTER")
      return Usage(("'" + word + "' is no answer (yes, no or enter)").c_str());
  }
  for (int i = 2; i < argc; ++i) {
    if (!winhost::window::QueueMessageBoxAnswer(argv[i])) {
      std::fprintf(stderr, "winhost ui: the answer could not be stored in the host root\n");
      return 1;
    }
  }
  return 0;
}

}  // namespace

WINHOST_COMMAND(ui, "Answers the host's message boxes (yes, no, enter) and lists those shown", RunUi);
