// Standard input, line by line, in the one wait with the stop request.
#include "tools/irman_sim/sim_input.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/event_wait.h"
#include "platform/standard_input.h"
#include "tools/irman_sim/sim_output.h"

namespace irmansim {

// Feeds standard input to the player line by line on the calling thread. Each round waits for
// input or a stop request, appends what was read to a pending buffer and runs the complete lines
// in it. A line whose Flow is not Next ends the play, while one that does not parse only sets the
// rejected flag.
Flow PlayInput(const std::string& program, Player& player, const KeyCodes* keys, const platform::StopRequest& stop,
               bool* rejected) {
    std::string pending;
    unsigned number = 0;
    auto runLine = [&](const std::string& text) {
        // Counted before parsing, empty lines included, so messages carry the line's real position
        // in the input.
        ++number;
        Action action;
        std::string error;
        switch (ParseLine(text, keys, &action, &error)) {
            case LineKind::Empty: return Flow::Next;
            case LineKind::Action: return player.Run(action);
            case LineKind::Error:
                SayError(program, "stdin:%u: %s\n", number, error.c_str());
                *rejected = true;
                return Flow::Next;
        }
        return Flow::Next;
    };
    platform::WaitSources sources;
    sources.stop = &stop;
    sources.standardInput = true;
    char buffer[4096];
    for (;;) {
        switch (platform::WaitForEvent(sources, platform::kWaitForever)) {
            case platform::WaitResult::Stop: return Flow::Interrupted;
            case platform::WaitResult::Failed: return Flow::Failed;
            case platform::WaitResult::Input: break;
            default: continue;
        }
        size_t n = 0;
        int error = 0;
        switch (platform::ReadStandardInput(buffer, sizeof buffer, &n, &error)) {
            case platform::InputRead::Data: break;
            case platform::InputRead::Empty: continue;
            case platform::InputRead::Failed:
                SayError(program, "stdin: read failed: %s\n", std::strerror(error));
                return Flow::Failed;
            case platform::InputRead::End: {
                // A last line without a newline is still run, and its own ending, such as Failed,
                // takes precedence over End.
                const Flow last = pending.empty() ? Flow::Next : runLine(pending);
                return last == Flow::Next ? Flow::End : last;
            }
        }
        pending.append(buffer, n);
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            const Flow flow = runLine(pending.substr(start, nl - start));
            if (flow != Flow::Next) return flow;
        }
        // Keeps the unfinished tail for the next read: after "wait 5\nho" the wait has run and
        // "ho" remains.
        pending.erase(0, start);
        // Only an unfinished line is left here, so this bounds the memory that input without
        // newlines can take.
        if (pending.size() > 64 * 1024) {
            SayError(program, "stdin:%u: line too long\n", number + 1);
            return Flow::Failed;
        }
    }
}

}  // namespace irmansim
