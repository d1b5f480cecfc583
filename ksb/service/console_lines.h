// What the bridge service says on a console: run by hand (not by the service manager) it prints one
// line when it runs, when the bridge connects or fails, at each refresh and at its stop, so that a
// person sees it work without watching the registry. Under the service manager it says nothing.
#pragma once

// Turns the lines on (the program entry does, on a console).
void EnableConsoleLines();

// One line "ksb: TEXT" on stderr when the lines are on.
void ConsoleLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
