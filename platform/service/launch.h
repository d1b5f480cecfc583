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

// The program a service's image runs: as MapImageToProgram, except for the system's own services that a
// program of the build of another name plays: "snmp.exe" (the SNMP service) runs `snmpsvc`.
std::string MapServiceImageToProgram(const std::string& image_word);

// Runs `program` with `args` in a new session, stdin from /dev/null and stdout and stderr appended to
// `log_path`, with the extra environment entries ("NAME=value") added to the caller's. The process is
// not a child of the caller (nothing has to reap it). Returns its id, or 0 with errno set.
std::uint32_t LaunchDetached(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& extra_environment, const std::string& log_path);

}  // namespace winhost::service

namespace winhost::service {

// The endpoint program of a kernel driver: a driver service whose image ("...\kpzsysio64.sys") names a
// program of the build without ".sys" runs that program while it runs, as the driver's device side.
// The program gets kDriverReadyVariable naming a file it creates once its device serves; the start
// waits for that file (up to kDriverReadyWaitMs real milliseconds), as a driver's start returns once its
// entry has run; a program that ends first or never gets ready fails the start with ERROR_GEN_FAILURE.
// No such program: the driver runs without one.
constexpr char kDriverReadyVariable[] = "WINHOST_DRIVER_READY";
constexpr int kDriverReadyWaitMs = 20000;
// 0 when the driver has no endpoint program or it started; else the Win32 error of the failed start.
unsigned StartDriverEndpoint(const std::u16string& service_name, const std::u16string& image_path);
// Ends the endpoint program of a driver (SIGTERM, then waits up to kDriverReadyWaitMs for its end).
void StopDriverEndpoint(const std::u16string& service_name);

}  // namespace winhost::service
