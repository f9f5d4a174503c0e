// Lines for the person at the keyboard: on standard error and output, or, on Windows where these
// lead nowhere (started from Explorer, a map dropped on the program), in a message box.
#pragma once

// Says one line (printf-style, without its line end): on standard error, or, where standard error
// reaches no one, kept for the message box of ShowSaid.
void Say(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Shows the lines Say kept in one message box (the first dozen, and how many more) and forgets
// them; does nothing when none are kept.
void ShowSaid();

// Writes `text` to standard output, or shows it in an information box where standard output
// reaches no one. False when it could not be written or shown.
bool ShowText(const char* text);
