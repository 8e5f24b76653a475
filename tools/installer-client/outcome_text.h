// What a fetcher run's exit code and last reported code mean, in one sentence for a person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class ClientAction { Download, Cleanup, CheckUrl };

// lastCode: the code of the last progress line, when there was one.
std::string describeOutcome(ClientAction action, int exitCode, std::optional<std::uint32_t> lastCode);

// The name of a Windows or WinHTTP error code, or empty when the table does not know it.
const char* errorName(std::uint32_t code);
