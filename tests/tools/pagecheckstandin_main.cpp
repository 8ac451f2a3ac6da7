// pagecheckstandin: stands in for the preview's page-check helper in the
// tests, answering as the environment variable MZ_PAGECHECK_STANDIN says:
//   crash             holds the page, says it has begun, and aborts
//   answer-then-crash answers that the page was read and laid out, then
//                     ends by a segmentation fault
//   answer-then-fail  the same answer, then exit status 1
//   garbled           begins, then answers what no helper says
//   hang              begins and never answers
//   hang-after-read   begins, answers that the page was read (its text
//                     "stand-in text") and never answers more
// It reads the whole page first, as the helper does.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

void say(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

[[noreturn]] void hang()
{
    for (;;)
        ::pause();
}

} // namespace

int main()
{
    // Its crashes leave no core behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    char buffer[65536];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    const char *mode = std::getenv("MZ_PAGECHECK_STANDIN");
    const std::string how = mode ? mode : "";
    say("begun\n");
    const std::string text = "stand-in text";
    const std::string read = "read 1.000 " + std::to_string(text.size()) + "\n" + text;
    if (how == "crash") {
        std::abort();
    } else if (how == "answer-then-crash" || how == "answer-then-fail") {
        say(read + "laid 1.000 whole\n");
        if (how == "answer-then-fail")
            return 1;
        std::raise(SIGSEGV);
    } else if (how == "garbled") {
        say("nothing a helper says\n");
        return 0;
    } else if (how == "hang-after-read") {
        say(read);
        hang();
    }
    hang();
}
