// The console a program runs in: whether standard error is a terminal, whether the console is the
// program's own (as when Explorer starts a console program), and the lines for the person at the
// keyboard, on standard error and output or, on Windows where these lead nowhere, in a message box.
#pragma once

// True when standard error is a terminal (a console on Windows), not a file or a pipe.
bool StderrIsTerminal();

// Windows: true when no other process shares the console (GetConsoleProcessList gives 1), so that
// it closes with the program, and standard error is that console. Always false elsewhere.
bool ConsoleIsOwn();

// Shows `text` in a message box titled `title` on Windows; prints it on standard error elsewhere.
void ShowMessage(const char* title, const char* text);

// Says one line (printf-style, without its line end): on standard error, or, where standard error
// reaches no one, kept for the message box of ShowSaid.
void Say(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Hands every later line of Say (without its line end) also to listener(context, line), on the
// thread that says it; null stops that. For a window that shows what was said.
void SetSayListener(void (*listener)(void* context, const char* line), void* context);

// Shows the lines Say kept in one message box (the first dozen, and how many more) and forgets
// them; does nothing when none are kept.
void ShowSaid();

// Writes `text` to standard output, or shows it in an information box where standard output
// reaches no one. False when it could not be written or shown.
bool ShowText(const char* text);
