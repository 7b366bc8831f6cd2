#pragma once
// How the back-end's own steps report failure: as values, worded for the log, so that main alone
// decides which exit code a failure earns.

#include <string>

#include "platform/result.hpp"

namespace demo {

struct Problem {
    std::string message;
};

template <class T>
using Outcome = platform::Result<T, Problem>;

}  // namespace demo
