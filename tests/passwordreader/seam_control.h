// Test control of the reader's stand-in platform (console_seam.h): a console or terminal whose state tests
// set and read back, standard input with fixed contents, faults on demand, and a log of the calls made.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace seam {

// Back to a console with echo and line input on, no faults, empty input, an empty log and the UTF-8 code
// page.
void reset();

// Standard input holds exactly these bytes, then ends.
void setInput(const std::string& bytes);
// The bytes of standard input not yet taken (those in the stream's buffer first).
std::string unreadInput();
// Linux: standard input is a terminal that hands over its bytes as the line-input setting has them, one
// line at a time with line input on, up to setReadSize bytes at a time without (one after reset); the C
// library keeps what a read returned
// in the stream's buffer. A getchar on an empty buffer that no poll has found input for would wait for
// the keyboard holding the stream's lock, and a poll while the buffer holds bytes would wait for the
// keyboard with the next byte already there: the number of such calls since reset.
int waitsInTheWrongPlace();
void setReadSize(std::size_t bytes);

// The echo and line-input settings of the console or terminal; everything else keeps a fixed value.
void setConsole(bool echo, bool lineInput);
bool echoOn();
// True when the whole state equals the one after the last setConsole (every field, not only the echo).
bool consoleAsSet();

// The nth call of the named platform function from now fails ("tcgetattr", "tcsetattr", "GetConsoleMode",
// "SetConsoleMode").
void failCall(const std::string& name, int nth = 1);
// The nth allocation from now fails.
void failAllocation(int nth);

// Each call: "tcgetattr", "tcsetattr echo-off" (the saved state with only the echo cleared),
// "tcsetattr restore" (the saved state), "poll echo-off" (the echo at the time of the wait), "getchar"
// (once for a run of calls), and the Windows names likewise, with "getchar echo-off" (once for a run of
// calls, the echo at the time of the read: on Windows the wait for the keyboard is inside getchar).
std::vector<std::string> calls();

// Each change of the console state, named as in calls(), in the order the changes took effect.
std::vector<std::string> changes();

// The next call logged by this name waits, from the moment the echo is off (an echo-off once it took
// effect, a restore before it does, a read before it takes input) until releaseHold of that name; meanwhile
// other threads use the stand-in freely, as they could use a real terminal, and other holds may be set.
// "before " and the name of a change of the console state ("before tcsetattr echo-off") holds that change
// before it takes effect. Linux: "sched_yield" is a thread that gives way while it waits for another.
void holdAt(const std::string& call);
// Returns once the held call waits, or once orElse (when given) is true; ends the process when neither has
// come in 30 seconds.
void waitUntilHeld(const std::string& call, const std::function<bool()>& orElse = nullptr);
void releaseHold(const std::string& call);

// Windows: the console input code page that GetConsoleCP reports.
void setCodePage(unsigned codePage);

// Heap blocks from the reader's allocator not yet freed.
std::size_t liveBlocks();
// Whether a block freed since reset held these bytes when it was freed.
bool freedInClear(const std::string& secret);
// Every block freed since reset, each as it held its bytes when it was freed, in the order freed.
std::vector<std::string> freedBlocks();

} // namespace seam
