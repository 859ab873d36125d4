#pragma once

#include <stdexcept>

// A failure of scoring that the user should read: an answer file that cannot
// be read or decoded, a recogniser that cannot start. The text is complete
// and shown as it is.
namespace scoring {

class ScoringError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace scoring
