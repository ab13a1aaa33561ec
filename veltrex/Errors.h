#pragma once
// Raising automation errors from inside the stand-in.

#include <string>
#include <utility>

#include "automation/Automation.h"

namespace veltrex {

[[noreturn]] inline void Fail(automation::ErrorNumber number, std::string description) {
    throw automation::AutomationError(number, std::move(description));
}

// A number as a report shows it: shortest form that reads back the same.
std::string FormatNumber(double value);

// Text in double quotes, for names in reports.
inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Runs an operation of an automation object so that nothing but an
// AutomationError leaves it: running out of memory and any other exception of
// the library become kErrInternal.
template <class Operation>
decltype(auto) Guarded(const char* operationName, Operation&& operation) {
    try {
        return operation();
    } catch (const automation::AutomationError&) {
        throw;
    } catch (const std::bad_alloc&) {
        Fail(automation::kErrInternal, std::string(operationName) + ": not enough memory");
    } catch (const std::exception& error) {
        Fail(automation::kErrInternal, std::string(operationName) + ": " + error.what());
    }
}

}  // namespace veltrex
