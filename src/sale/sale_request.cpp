#include "sale/sale_request.h"

#include <limits>
#include <optional>

#include "json/json_nesting.h"

namespace velmo {
namespace {

using nlohmann::json;

// Walks the parsed body, remembering the first fault with the path of the
// key that holds it ("items[1].price: ...").
class Decoder {
 public:
  const std::optional<std::string>& error() const { return error_; }

  void text(const json& obj, const char* key, const std::string& path, std::string& out) {
    const json* v = member(obj, key);
    if (v == nullptr) return;
    if (!v->is_string()) return fail(path + key, "a text", *v);
    out = v->get<std::string>();
  }

  void number(const json& obj, const char* key, const std::string& path, double& out) {
    const json* v = member(obj, key);
    if (v == nullptr) return;
    if (!v->is_number()) return fail(path + key, "a number", *v);
    out = v->get<double>();
  }

  void wholeNumber(const json& obj, const char* key, const std::string& path, std::int64_t& out) {
    const json* v = member(obj, key);
    if (v == nullptr) return;
    if (v->type() == json::value_t::number_integer) {
      out = v->get<std::int64_t>();
    } else if (v->type() == json::value_t::number_unsigned &&
               v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(v->get<std::uint64_t>());
    } else {
      fail(path + key, "a whole number", *v);
    }
  }

  // Each element of the list under key goes through decodeOne; a null
  // element stays a zero line, as an empty object would.
  template <typename T, typename Fn>
  void list(const json& obj, const char* key, std::vector<T>& out, Fn decodeOne) {
    const json* v = member(obj, key);
    if (v == nullptr) return;
    if (!v->is_array()) return fail(key, "a list", *v);
    out.reserve(v->size());
    for (std::size_t i = 0; i < v->size() && !error_; ++i) {
      const json& element = (*v)[i];
      std::string path = std::string(key) + "[" + std::to_string(i) + "]";
      T decoded{};
      if (!element.is_null()) {
        if (!element.is_object()) return fail(path, "an object", element);
        decodeOne(element, path + ".", decoded);
      }
      out.push_back(std::move(decoded));
    }
  }

  void fail(const std::string& where, const char* expected, const json& got) {
    if (error_) return;
    std::string what = got.is_number() ? got.dump() : std::string(got.type_name());
    error_ = where + ": expected " + expected + ", got " + what;
  }

 private:
  // The member under key, or none when it is absent or null (both leave
  // the zero value).
  static const json* member(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
  }

  std::optional<std::string> error_;
};

void decodeItem(Decoder& d, const json& j, const std::string& path, SaleItem& item) {
  d.text(j, "name", path, item.Name);
  d.number(j, "price", path, item.Price);
  d.number(j, "qty", path, item.Qty);
  d.number(j, "vat", path, item.Vat);
  d.wholeNumber(j, "section", path, item.Section);
  d.number(j, "discount_rate", path, item.DiscountRate);
  d.number(j, "discount_amount", path, item.DiscountAmount);
}

void decodePayment(Decoder& d, const json& j, const std::string& path, SalePayment& payment) {
  // Only text or a number can name a payment type; anything else gets the
  // same refusal as an absent type, so it is not copied.
  if (auto it = j.find("type"); it != j.end() && (it->is_string() || it->is_number())) payment.Type = *it;
  d.number(j, "amount", path, payment.Amount);
}

void decodeDiscount(Decoder& d, const json& j, const std::string& path, SaleDiscount& discount) {
  d.text(j, "type", path, discount.Type);
  d.number(j, "value", path, discount.Value);
  d.text(j, "text", path, discount.Text);
}

Result<json> parseBody(std::string_view body) {
  if (Status nesting = checkJsonNesting(body); !nesting.ok()) return nesting;
  try {
    return json::parse(body);
  } catch (const json::exception& e) {
    return Status::InvalidArgument(e.what());
  }
}

Result<SaleRequest> decodeParsed(const json& root) {
  SaleRequest request;
  if (root.is_null()) return request;
  Decoder d;
  if (!root.is_object()) {
    d.fail("body", "an object", root);
    return Status::InvalidArgument(*d.error());
  }
  d.text(root, "reference_id", "", request.ReferenceID);
  d.list(root, "items", request.Items,
         [&d](const json& j, const std::string& path, SaleItem& item) { decodeItem(d, j, path, item); });
  d.list(root, "payments", request.Payments,
         [&d](const json& j, const std::string& path, SalePayment& p) { decodePayment(d, j, path, p); });
  d.list(root, "discounts", request.Discounts,
         [&d](const json& j, const std::string& path, SaleDiscount& s) { decodeDiscount(d, j, path, s); });
  d.text(root, "ticket_type", "", request.TicketType);
  d.text(root, "cashier_name", "", request.CashierName);
  if (d.error()) return Status::InvalidArgument(*d.error());
  return request;
}

// Keys sorted, no blanks, numbers in their shortest form: two bodies that
// differ only in layout or key order read the same.
Result<std::string> canonicalText(const json& root) {
  try {
    return root.dump();
  } catch (const json::exception& e) {
    return Status::InvalidArgument(e.what());
  }
}

}  // namespace

Result<SaleRequest> decodeSaleRequest(std::string_view body) {
  Result<json> root = parseBody(body);
  if (!root.ok()) return root.status();
  return decodeParsed(*root);
}

Result<DecodedSale> decodeKeyedSaleRequest(std::string_view body) {
  Result<json> root = parseBody(body);
  if (!root.ok()) return root.status();
  Result<SaleRequest> sale = decodeParsed(*root);
  if (!sale.ok()) return sale.status();
  Result<std::string> canonical = canonicalText(*root);
  if (!canonical.ok()) return canonical.status();
  return DecodedSale{std::move(sale).value(), std::move(canonical).value()};
}

}  // namespace velmo
