#pragma once

#include "package/DFUnRar.h"

#include <QString>

#include <stdexcept>
#include <vector>

// What the student is told after an installation that did not put every
// entry of the package in place: that the package is damaged or
// incomplete, how many entries are missing and the first few of them with
// the reason. UI thread.
namespace package {

// An installation that left entries out; its message is installFailureMessage().
class EIncompleteInstall : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Throws EIncompleteInstall when the extraction left anything out.
void checkInstallComplete(const TDFUnRar &extraction);

// How many failed entries the message names one by one.
inline constexpr int kReportedEntries = 5;

// The reason as the message gives it.
[[nodiscard]] QString failureReason(TDFFailure reason);

// The message for an extraction's failures; empty when there are none.
[[nodiscard]] QString installFailureMessage(const std::vector<TDFUnRarFailure> &failures);

} // namespace package
