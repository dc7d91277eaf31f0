/*
 * Feeds one raw transcript line into a usage tally. It drops anything that is not an assistant
 * object with a usage member, and it drops forked lines and lines from the "<synthetic>" model. It
 * then reads and counts the usage through the state module's own functions.
 */
#include "support/usage_helpers.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "util/result.h"
#include "util/saturating.h"

namespace skrivo::state {

void tally_usage_line(UsageTotals& totals, std::string_view text) {
  using nlohmann::json;
  using platform::find_member;
  using platform::find_string_member;
  Result<json> line = platform::parse_json(text);
  if (!line || !line->is_object()) return;
  if (find_member(*line, "forkedFrom") != nullptr) return;
  const std::string* type = find_string_member(*line, "type");
  if (type == nullptr || *type != "assistant") return;
  const json* message = find_member(*line, "message");
  if (message == nullptr || !message->is_object()) return;
  const std::string* model = find_string_member(*message, "model");
  if (model != nullptr && *model == "<synthetic>") return;
  if (find_member(*message, "usage") == nullptr) return;

  RequestUsage usage = read_request_usage(*line, /*estimate=*/true);
  // sat_add caps instead of wrapping, so huge token counts cannot overflow into zero or a negative
  // sum; a line whose four counts add up to zero is skipped.
  const std::int64_t sum = sat_add(sat_add(usage.input_tokens, usage.output_tokens),
                                   sat_add(usage.cache_read_tokens, usage.cache_creation_tokens));
  if (sum == 0) return;
  // The first non-empty model seen names the tally, and later lines never change it.
  if (totals.model.empty() && !usage.model.empty()) totals.model = usage.model;
  const std::string* request_id = find_string_member(*line, "requestId");
  // Without a requestId, an empty view is passed.
  count_request_usage(totals.by_request, totals.direct,
                      request_id != nullptr ? std::string_view(*request_id) : std::string_view(),
                      std::move(usage));
}

}  // namespace skrivo::state
