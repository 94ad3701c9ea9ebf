/*
 * Posts fixed requests and turns each outcome into a text that is empty for status 200, so a test
 * can compare with "" and a failed check shows the reason.
 */
#include "e2e/register_steps.h"

namespace velmo::testing {
namespace {

std::string failure(const httplib::Result& reply) {
  if (!reply) return "no reply: " + httplib::to_string(reply.error());
  if (reply->status == 200) return {};
  return std::to_string(reply->status) + " " + reply->body;
}

}  // namespace

std::string pairRegister(httplib::Client& client) {
  return failure(client.Post("/api/pair", kKey, R"({"serial":"VLM000000001"})", "application/json"));
}

std::string sellOnce(httplib::Client& client) {
  return failure(client.Post("/api/sale", kKey, kSale, "application/json"));
}

}  // namespace velmo::testing
