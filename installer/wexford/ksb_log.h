// The setup helper's log: "%SystemDrive%\KpzSystem\log\KSBLog.log", one line saying whether the
// helper asked the user, rewritten on every run.
#pragma once

#include <string>

inline constexpr char kKsbLogFolder[] = "\\KpzSystem";
inline constexpr char kKsbLogSubfolder[] = "\\log";
inline constexpr char kKsbLogFile[] = "\\KSBLog.log";
inline constexpr char kInteractiveLogLine[] =
    "Installation in interactive mode. wexford pop up dialog box revealed.";
inline constexpr char kSilentLogLine[] = "Installation in silent mode. wexford pop up dialog box suppressed.";

// Writes the log in `log_folder` (a drive path, "C:\KpzSystem\log"): the interactive line when the
// dialog was shown, else the silent one, followed by a line break. A link anywhere on the way (the
// folders or the file itself) is refused rather than followed, so the log never lands in a place a
// link points to. False when the log could not be written.
bool WriteKsbLog(const std::string& log_folder, bool dialog_shown);
