// Starts a service's program as a process detached from the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace winhost::service {

// Splits a Windows command line into words (double quotes group, backslashes before a quote escape it).
std::vector<std::string> SplitCommandLine(const std::string& command_line);

// The program of the build that an ImagePath's first word names: its last path component, without
// ".exe" (any case), in TORNEL_BIN_DIR. Empty when the word is empty or names no such program.
std::string MapImageToProgram(const std::string& image_word);

// Runs `program` with `args` in a new session, stdin from /dev/null and stdout and stderr appended to
// `log_path`, with the extra environment entries ("NAME=value") added to the caller's. The process is
// not a child of the caller (nothing has to reap it). Returns its id, or 0 with errno set.
std::uint32_t LaunchDetached(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& extra_environment, const std::string& log_path);

}  // namespace winhost::service
