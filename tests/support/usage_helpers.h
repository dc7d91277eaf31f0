// tests/support/usage_helpers.h
//
// One transcript line added to a usage tally, read as a generic JSON value
// and counted through the tally's own functions (read_request_usage,
// count_request_usage), for tests of how lines are counted.
#pragma once

#include <string_view>

#include "state/usage.h"

namespace skrivo::state {

// Adds one transcript line (any text) to `totals`: agent lines with a usage
// that is not all zeros; forked and "<synthetic>" lines add nothing.
void tally_usage_line(UsageTotals& totals, std::string_view line);

}  // namespace skrivo::state
