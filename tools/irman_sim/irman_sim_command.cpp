// The simulator as a command: opens a pty (or attaches to a tty), prints its path, answers the
// host's handshakes and plays codes from standard input or a script file.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/stop_request.h"
#include "platform/wake_channel.h"
#include "tools/irman_sim/irman_sim.h"
#include "tools/irman_sim/sim_arguments.h"
#include "tools/irman_sim/sim_exit_code.h"
#include "tools/irman_sim/sim_hangup_on_stop.h"
#include "tools/irman_sim/sim_input.h"
#include "tools/irman_sim/sim_output.h"
#include "tools/irman_sim/sim_player.h"
#include "tools/irman_sim/sim_script.h"
#include "tools/irman_sim/sim_script_file.h"

namespace irmansim {

namespace {

// Runs one simulator session from arguments to exit status. Arguments, keys and script are read
// before a device exists, so bad input there ends the run with nothing sent. The device's serving
// thread then stores the handshake count in an atomic and posts a byte to a wake channel, while
// the calling thread waits through the player and plays either the script or standard input. Steps
// hand back a Flow: Next means go on, another value ends the play, and the last one, with the
// rejected flag, picks the exit status.
int ExitFor(Flow flow, bool rejected) {
    switch (flow) {
        case Flow::Next:
        case Flow::End: return rejected ? kExitRejected : kExitDone;
        case Flow::Failed: return kExitRejected;
        case Flow::Interrupted: return kExitInterrupted;
        case Flow::NoHandshake: return kExitNoHandshake;
    }
    return kExitRejected;
}

}  // namespace

int RunCommand(int argc, char** argv, const char* program) {
    if (program == nullptr) program = "tovarra-irman-sim";
    Settings settings;
    const int parsed = ParseArguments(argc, argv, program, &settings);
    // Exit statuses are 0 or more and -1 means go on, so --help, which yields 0, ends the command
    // here too.
    if (parsed >= 0) return parsed;

    KeyCodes keys;
    // Stays null without --keys, which lets the line parsing tell "no key file" from a loaded one.
    const KeyCodes* keysGiven = nullptr;
    if (!settings.keys.empty()) {
        std::string error;
        std::vector<std::string> warnings;
        if (!keys.Load(settings.keys, &error, &warnings)) {
            SayError(program, "%s\n", error.c_str());
            return kExitUsage;
        }
        for (const auto& w : warnings) SayError(program, "%s\n", w.c_str());
        keysGiven = &keys;
    }
    std::vector<ScriptLine> script;
    if (!settings.script.empty() && !ReadScriptFile(program, settings.script, keysGiven, &script)) return kExitUsage;

    // Ctrl-C, SIGTERM and SIGHUP end the command through its waits; taken before the device's
    // thread starts, so that no thread is interrupted by them.
    platform::StopRequest stop;
    platform::WakeChannel handshakes;
    if (!stop.Active() || !handshakes.Ok()) {
        fprintf(stderr, "%s: cannot set up its waits for stop requests and handshakes\n", program);
        return kExitNoDevice;
    }
    std::atomic<int> answered{0};  // outlives the device, whose listener sets it

    std::string error;
    std::unique_ptr<Device> device = settings.attach.empty()
                                         ? Device::OpenPty(settings.options, &error)
                                         : Device::Attach(settings.attach, settings.options, &error);
    if (!device) {
        fprintf(stderr, "%s: %s\n", program,
                settings.attach.empty() ? ("cannot open a pseudo-terminal: " + error).c_str() : error.c_str());
        return kExitNoDevice;
    }
    // Runs on the serving thread. The count is stored before the byte is posted, so a waiter woken
    // by that byte already finds the new count.
    device->SetHandshakeListener([&handshakes, &answered](int count, Handshake answer) {
        Say("handshake %d: %s\n", count, HandshakeName(answer));
        answered = count;
        const char byte = 1;
        handshakes.Post(&byte, 1);
    });
    device->SetLateAnswerListener(
        [](int handshake, LateAnswer what) { Say("handshake %d: late answer %s\n", handshake, LateAnswerText(what)); });

    // One write, so no handshake line can come between these lines.
    const std::string& path = device->DevicePath();
    Say("device: %s\n%s%s%s", path.c_str(), settings.attach.empty() ? "to use it: export TOVARRA_COM1=" : "",
        settings.attach.empty() ? (path + "\n").c_str() : "",
        settings.noWait ? "" : "waiting for the host's handshake (I then R)\n");

    Player player(*device, settings, stop, handshakes, answered);
    Flow flow = Flow::Next;
    bool rejected = false;
    {
        // The inner scope ends the watcher, whose destructor joins its thread, before the device
        // is destroyed below; otherwise a late stop could call HangUp on a device that is gone.
        HangUpOnStop watcher(*device, stop);
        if (!watcher.Ok()) {
            fprintf(stderr, "%s: cannot watch for stop requests\n", program);
            return kExitNoDevice;
        }
        flow = settings.noWait ? Flow::Next : player.AwaitHandshake();
        if (flow == Flow::Next) {
            if (!settings.script.empty()) {
                for (const ScriptLine& line : script) {
                    flow = player.Run(line.action);
                    if (flow != Flow::Next) break;
                }
                // Only a script that ran to its last line stays. A hangup line or --hangup-after
                // gives End and skips this. The stop that ends the stay is the expected ending, so
                // the flow becomes End and the status 0, not 130.
                if (flow == Flow::Next && settings.stay && !device->IsHungUp()) {
                    Say("script done; serving until interrupted\n");
                    player.WaitForStop();
                    flow = Flow::End;
                }
            } else {
                flow = PlayInput(program, player, keysGiven, stop, &rejected);
            }
        }
    }
    const int codes = player.CodesSent();
    device.reset();  // stops the serving thread before the channel it posts to goes
    // Read after the reset, when no serving thread is left to raise it, so the summary shows the
    // final count.
    const int handshakeCount = answered.load();
    const char* ending = flow == Flow::Interrupted ? "interrupted" : "done";
    if (flow == Flow::Next || flow == Flow::End || flow == Flow::Interrupted)
        Say("%s: %d %s sent, %d %s\n", ending, codes, codes == 1 ? "code" : "codes", handshakeCount,
            handshakeCount == 1 ? "handshake" : "handshakes");
    // A rejected input line turns a normal ending from 0 into 1, but an interruption still gives
    // 130.
    return ExitFor(flow, rejected);
}

int RunCommand(int argc, char** argv) { return RunCommand(argc, argv, nullptr); }

}  // namespace irmansim
