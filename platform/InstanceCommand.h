#pragma once

// The commands that one start of the program hands to the recorder that runs already, and
// their form on the wire: one fixed word and a newline, nothing else. A command carries no
// data (no path, no name, no number), so nothing that reaches the recorder this way can change
// what it writes or where.

#include <cstddef>
#include <optional>
#include <string_view>

enum class EInstanceCommand {
    Activate, // bring the window to the front
    Record,   // press Record unless a recording runs
    Stop,     // press Stop if a recording runs
    Toggle,   // press Record/Stop
};

// The longest message there is, newline included; anything longer is no command.
constexpr std::size_t kMaxInstanceMessage = 9;

constexpr std::string_view InstanceMessage(EInstanceCommand eCommand) {
    switch (eCommand) {
    case EInstanceCommand::Activate:
        return "activate\n";
    case EInstanceCommand::Record:
        return "record\n";
    case EInstanceCommand::Stop:
        return "stop\n";
    case EInstanceCommand::Toggle:
        break;
    }
    return "toggle\n";
}

// The command that a whole message (newline included) names; nothing for anything else.
constexpr std::optional<EInstanceCommand> ParseInstanceMessage(std::string_view message) {
    for (EInstanceCommand eCommand : {EInstanceCommand::Activate, EInstanceCommand::Record,
                                      EInstanceCommand::Stop, EInstanceCommand::Toggle}) {
        if (message == InstanceMessage(eCommand))
            return eCommand;
    }
    return std::nullopt;
}
