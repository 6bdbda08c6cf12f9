/*
 * Builds deterministic JSON payloads from a seeded xorshift generator. Each public entry point
 * seeds one Rng from the seed and the shape, then a chat or tool-call builder keeps appending
 * messages or records until fewer than 64 bytes remain before the target size. A `budget` counter
 * is passed by reference through every message or record of one payload, so PII appears about once
 * per 2048 bytes of written text across message boundaries. The realistic builders mix in non-PII
 * pieces with digits and punctuation, and benchmark_policy returns the policy whose regex patterns
 * target the kinds that pii_value writes.
 */
#include "workload.h"

#include <cstdint>
#include <vector>

namespace quorvel::bench {
namespace {

class Rng {
 public:
  // A zero state would make next() return zero forever, so the seed is spread before use instead
  // of being taken as it stands.
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  // Xorshift64 with shifts 13, 7 and 17. Each step is an invertible map, so a nonzero state stays
  // nonzero.
  uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  // `n` must be nonzero, because `% 0` is undefined. The modulo gives a small bias, which is
  // harmless for test data.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  // N is deduced from the array's own length, so the index from below(N) is always in range.
  template <size_t N>
  const char* pick(const char* const (&words)[N]) {
    return words[below(N)];
  }

 private:
  uint64_t s_;
};

const char* const kWords[] = {
    "the", "order", "arrived", "yesterday", "but", "the", "box", "was", "damaged", "and",
    "two", "items", "were", "missing", "could", "you", "please", "check", "what", "happened",
    "with", "my", "shipment", "I", "have", "been", "waiting", "for", "a", "refund", "since",
    "last", "week", "thanks", "for", "your", "help", "we", "apologise", "for", "the", "delay",
    "our", "team", "will", "look", "into", "this", "today", "account", "settings", "invoice",
    "delivery", "address", "update", "subscription", "support", "ticket", "number", "reference"};
const char* const kNames[] = {"Ada Lovelace", "Alan Turing", "Grace Hopper", "Edsger Dijkstra",
                              "Barbara Liskov", "Donald Knuth", "Frances Allen", "John Backus"};
const char* const kStreets[] = {"Main Street", "Oak Avenue", "Pine Road", "Elm Lane", "Cedar Court"};
const char* const kCities[] = {"Springfield", "Riverton", "Lakeside", "Hillview", "Fairfax"};

// Each character is '0' plus a value from 0 to 9. With n of zero the string is empty.
std::string digits(Rng& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + rng.below(10)));
  return s;
}

// Picks one of six PII kinds: e-mail, US phone, SSN-style number, card number starting with 4,
// IPv4 with a first octet from 10 to 209, and a German-style IBAN.
std::string pii_value(Rng& rng) {
  switch (rng.below(6)) {
    case 0: {
      static const char* const kUsers[] = {"ada", "alan.t", "grace_h", "edsger", "barbara.l"};
      static const char* const kHosts[] = {"example.com", "mail.example.org", "corp.example.net"};
      // For example, "grace_h" with digits "07" gives "grace_h07@" followed by one of the hosts.
      return std::string(rng.pick(kUsers)) + digits(rng, 2) + "@" + rng.pick(kHosts);
    }
    case 1:
      return "(" + digits(rng, 3) + ") " + digits(rng, 3) + "-" + digits(rng, 4);
    case 2:
      return digits(rng, 3) + "-" + digits(rng, 2) + "-" + digits(rng, 4);
    case 3:
      return "4" + digits(rng, 3) + " " + digits(rng, 4) + " " + digits(rng, 4) + " " + digits(rng, 4);
    case 4:
      return std::to_string(10 + rng.below(200)) + "." + std::to_string(rng.below(256)) + "." +
             std::to_string(rng.below(256)) + "." + std::to_string(rng.below(256));
    default:
      return "DE" + digits(rng, 2) + " " + digits(rng, 4) + " " + digits(rng, 4) + " " +
             digits(rng, 4) + " " + digits(rng, 4) + " " + digits(rng, 2);
  }
}

// Natural-looking text of about `bytes` bytes, with PII at about one finding
// per 2 KiB when `budget` says so. `budget` carries the text written since
// the last finding across calls.
std::string sentence_text(Rng& rng, size_t bytes, bool pii, size_t& budget) {
  std::string s;
  bool capital = true;
  // The length is checked only before each word or finding, so the text can overshoot `bytes` by
  // one piece and its separator.
  while (s.size() < bytes) {
    // Resetting to 0 without counting the finding's own length means the next finding needs 2048
    // fresh bytes of words.
    if (pii && budget >= 2048) {
      s += pii_value(rng);
      s += ' ';
      budget = 0;
      continue;
    }
    std::string w = rng.pick(kWords);
    // Upper-cases the first word of a sentence. Words already capitalised, such as "I", are left
    // as they are.
    if (capital && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
    capital = false;
    s += w;
    budget += w.size() + 1;
    // Roughly one word in twelve ends a sentence.
    if (rng.below(12) == 0) {
      s += ". ";
      capital = true;
    } else {
      s += ' ';
    }
  }
  return s;
}

// Adds no escaping, so the JSON stays well formed only because no generated string here contains
// quotes or backslashes.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string chat(Rng& rng, size_t bytes, bool pii) {
  std::string out = R"({"model":"support-agent","messages":[)";
  out += R"({"role":"system","content":"You are a helpful customer support agent."})";
  size_t budget = 0;
  bool user = true;
  // While the loop runs, out.size() + 64 < bytes holds, so `bytes - out.size()` cannot underflow.
  // With bytes 1000 and out at 900, len is at most 100, but the message wrapper still adds bytes
  // beyond that.
  while (out.size() + 64 < bytes) {
    const size_t len = std::min<size_t>(80 + rng.below(600), bytes - out.size());
    out += R"(,{"role":)" + quoted(user ? "user" : "assistant") + R"(,"content":)" +
           quoted(sentence_text(rng, len, pii, budget)) + "}";
    user = !user;
  }
  out += "]}";
  return out;
}

std::string customer(Rng& rng, bool pii, size_t& budget) {
  // pii_value is drawn whenever `pii` is set, even when the email field then writes "see account".
  const std::string email = pii ? pii_value(rng) : "on file";
  std::string out = R"({"name":)" + quoted(rng.pick(kNames)) + R"(,"email":)" +
                    quoted(pii && budget >= 2048 ? email : "see account") + R"(,"address":{"street":)" +
                    quoted(std::to_string(1 + rng.below(999)) + " " + rng.pick(kStreets)) +
                    R"(,"city":)" + quoted(rng.pick(kCities)) + R"(,"zip":)" + quoted(digits(rng, 5)) +
                    R"(},"notes":)" + quoted(sentence_text(rng, 200 + rng.below(300), pii, budget)) +
                    R"(,"orders":[)";
  // Clears the budget if it reached the threshold after the notes text.
  if (pii && budget >= 2048) budget = 0;
  // Each customer has one to four orders.
  const size_t orders = 1 + rng.below(4);
  for (size_t i = 0; i < orders; ++i) {
    if (i != 0) out += ',';
    out += R"({"id":)" + quoted("ORD-" + digits(rng, 6)) + R"(,"quantity":)" +
           std::to_string(1 + rng.below(5)) + R"(,"price":)" + std::to_string(rng.below(500)) + "." +
           digits(rng, 2) + R"(,"status":)" + quoted(rng.below(2) ? "shipped" : "pending") + "}";
  }
  out += "]}";
  return out;
}

std::string tool_call(Rng& rng, size_t bytes, bool pii) {
  std::string out = R"({"tool":"update_customers","arguments":{"customers":[)";
  size_t budget = 0;
  bool first = true;
  // If `bytes` is no more than the header plus 64, no customer is written and the array stays
  // empty.
  while (out.size() + 64 < bytes) {
    if (!first) out += ',';
    first = false;
    out += customer(rng, pii, budget);
  }
  out += R"(],"requested_by":{"agent":"support-bot","ticket":)" + quoted("T-" + digits(rng, 7)) + "}}}";
  return out;
}

// ---- realistic traffic

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kProducts[] = {"USB-C charger", "desk lamp", "wireless mouse", "4K monitor", "running shoes",
                                 "coffee grinder", "backpack", "phone case", "HDMI cable", "yoga mat"};
const char* const kHandles[] = {"@support", "@ada_l", "@shop_help", "@devops", "@team-billing", "@here"};
const char* const kHosts[] = {"shop.example.com", "docs.example.org", "status.example.net", "cdn.example.io"};
const char* const kFiles[] = {"invoice", "report", "export", "screenshot", "backup", "config", "notes"};
const char* const kExt[] = {"pdf", "csv", "png", "json", "tar.gz", "yaml", "txt"};
const char* const kFiller[] = {"the", "order", "arrived", "but", "the", "box", "was", "damaged", "two",
                               "items", "were", "missing", "please", "check", "what", "happened", "with",
                               "my", "refund", "since", "last", "week", "thanks", "we", "will", "look",
                               "into", "this", "today", "your", "account", "invoice", "delivery", "was",
                               "charged", "twice", "for", "and", "the", "tracking", "page", "says", "it",
                               "is", "still", "in", "transit", "can", "you", "confirm", "build", "failed",
                               "after", "upgrade", "to", "version", "see", "logs", "at", "ok", "done"};

// The range is inclusive, so n(rng, 1, 999) yields 1 to 999. `hi` must not be below `lo`, or `hi -
// lo + 1` wraps.
std::string n(Rng& rng, size_t lo, size_t hi) { return std::to_string(lo + rng.below(hi - lo + 1)); }
// Two digits, from lo to hi.
std::string two(Rng& rng, size_t lo, size_t hi) {
  const size_t v = lo + rng.below(hi - lo + 1);
  // Pads a single digit, so 7 becomes "07". Values of 100 or more are not clipped.
  return (v < 10 ? "0" : "") + std::to_string(v);
}
std::string two(Rng& rng, size_t hi) { return two(rng, 0, hi); }
std::string hex(Rng& rng, int count) {
  // Sixteen digits plus the terminator. below(16) only reaches the digits.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < count; ++i) s.push_back(kHex[rng.below(16)]);
  return s;
}
std::string alnum(Rng& rng, int count) {
  static constexpr char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789";
  std::string s;
  for (int i = 0; i < count; ++i) s.push_back(kChars[rng.below(sizeof kChars - 1)]);
  return s;
}

// One piece of non-PII text with digits or punctuation, as people and tools
// write them. None of them matches a pattern of the benchmark policy: dates
// have four-digit years, versions three parts, order numbers letters or a
// single run of digits.
std::string non_pii(Rng& rng) {
  // Twenty equally likely cases, 0 to 18 and the default.
  switch (rng.below(20)) {
    case 0: return "$" + n(rng, 1, 999) + "." + two(rng, 99);
    case 1: return "€" + n(rng, 1, 499) + "," + two(rng, 99);
    case 2: return "20" + n(rng, 19, 26) + "-" + two(rng, 1, 12) + "-" + two(rng, 1, 28);
    case 3: return n(rng, 1, 28) + " " + rng.pick(kMonths) + " 20" + n(rng, 20, 26);
    case 4: return two(rng, 23) + ":" + two(rng, 59);
    // The day is "1" followed by a digit, so only days 10 to 19 occur.
    case 5: return "20" + n(rng, 20, 26) + "-0" + n(rng, 1, 9) + "-1" + n(rng, 0, 9) + "T" + two(rng, 23) + ":" +
                   two(rng, 59) + ":" + two(rng, 59) + "Z";
    case 6: return "order #" + n(rng, 100000, 999999);
    case 7: return "ORD-" + n(rng, 100000, 999999);
    // A tracking number: "1Z", six characters from alnum, then eight digits.
    case 8: return "1Z" + alnum(rng, 6) + n(rng, 10000000, 99999999);
    case 9: return "v" + n(rng, 1, 9) + "." + n(rng, 0, 30) + "." + n(rng, 0, 12);
    case 10: return n(rng, 2, 12) + " x " + n(rng, 50, 750) + " ml";
    case 11: return "usr_" + hex(rng, 12);
    case 12: return rng.pick(kHandles);
    case 13: return std::string(rng.pick(kFiles)) + "_20" + n(rng, 20, 26) + "-" + two(rng, 1, 12) + "." + rng.pick(kExt);
    case 14: return "https://" + std::string(rng.pick(kHosts)) + "/orders/" + n(rng, 10000, 99999) + "?ref=mail&page=" +
                    n(rng, 1, 9);
    case 15: return "`items[" + n(rng, 0, 9) + "].qty = " + n(rng, 1, 99) + ";`";
    case 16: return n(rng, 5, 95) + "%";
    case 17: return "SKU-" + n(rng, 10, 99) + "-" + (rng.below(2) ? "XL" : "M");
    case 18: return "commit " + hex(rng, 7);
    default: return std::string(rng.pick(kProducts)) + " (" + n(rng, 1, 5) + " pcs)";
  }
}

// Text of about `bytes` bytes: words with a piece of non-PII digits or
// punctuation every few words, and PII at about one finding per 2 KiB when
// `pii` says so; `budget` carries the text written since the last finding.
std::string realistic_text(Rng& rng, size_t bytes, bool pii, size_t& budget) {
  std::string s;
  while (s.size() < bytes) {
    std::string piece;
    // Unlike sentence_text, the finding's own length is added to the budget, so the next finding
    // comes 2048 bytes after the start of this one.
    if (pii && budget >= 2048) {
      piece = pii_value(rng);
      budget = 0;
    } else if (rng.below(4) == 0) {
      piece = non_pii(rng);
    } else {
      piece = rng.pick(kFiller);
    }
    budget += piece.size() + 1;
    s += piece;
    // One separator in ten ends a sentence. Sentences are not capitalised here.
    s += rng.below(10) == 0 ? ". " : " ";
  }
  return s;
}

std::string realistic_chat(Rng& rng, size_t bytes, bool pii) {
  std::string out = R"({"model":"support-agent-2024-05","temperature":0.2,"messages":[)";
  out += R"({"role":"system","content":"You are a support agent for shop.example.com. Today is 2024-05-07."})";
  size_t budget = 0;
  bool user = true;
  while (out.size() + 64 < bytes) {
    // Each message asks for 60 to 759 bytes, capped by what is left of the target.
    const size_t len = std::min<size_t>(60 + rng.below(700), bytes - out.size());
    out += R"(,{"role":)" + quoted(user ? "user" : "assistant") + R"(,"content":)" +
           quoted(realistic_text(rng, len, pii, budget)) + "}";
    user = !user;
  }
  out += "]}";
  return out;
}

// Builds one order record. The contact field carries PII only when the shared budget is due, and
// the note text can add another finding.
std::string realistic_order(Rng& rng, bool pii, size_t& budget) {
  std::string out = R"({"order_id":)" + quoted("ORD-" + n(rng, 100000, 999999)) + R"(,"created_at":)" +
                    quoted("2024-0" + n(rng, 1, 9) + "-1" + n(rng, 0, 9) + "T" + two(rng, 23) + ":" + two(rng, 59) +
                           ":" + two(rng, 59) + "Z") +
                    R"(,"customer":{"id":)" + quoted("usr_" + hex(rng, 12)) + R"(,"handle":)" +
                    quoted(rng.pick(kHandles)) + R"(,"contact":)";
  if (pii && budget >= 2048) {
    out += quoted(pii_value(rng));
    budget = 0;
  } else {
    out += quoted("on file");
  }
  out += R"(},"items":[)";
  const size_t items = 1 + rng.below(4);
  for (size_t i = 0; i < items; ++i) {
    if (i != 0) out += ',';
    out += R"({"sku":)" + quoted("SKU-" + n(rng, 10, 99) + "-" + alnum(rng, 2)) + R"(,"name":)" +
           quoted(rng.pick(kProducts)) + R"(,"qty":)" + n(rng, 1, 5) + R"(,"unit_price":)" + n(rng, 1, 499) + "." +
           two(rng, 99) + "}";
  }
  out += R"(],"total":)" + n(rng, 10, 2000) + "." + two(rng, 99) + R"(,"currency":"EUR","tracking":)" +
         quoted("1Z" + alnum(rng, 6) + n(rng, 10000000, 99999999)) + R"(,"url":)" +
         quoted("https://shop.example.com/orders/" + n(rng, 10000, 99999) + "?v=2.3.1") + R"(,"note":)" +
         quoted(realistic_text(rng, 100 + rng.below(300), pii, budget)) + "}";
  return out;
}

std::string realistic_tool_call(Rng& rng, size_t bytes, bool pii) {
  // The call id is "call_" followed by 24 hex digits.
  std::string out = R"({"id":"call_)" + hex(rng, 24) +
                    R"(","type":"function","function":{"name":"sync_orders","arguments":{"since":"2024-05-01T00:00:00Z","orders":[)";
  size_t budget = 0;
  bool first = true;
  // As in tool_call, a target too small for the header plus 64 leaves the orders array empty.
  while (out.size() + 64 < bytes) {
    if (!first) out += ',';
    first = false;
    out += realistic_order(rng, pii, budget);
  }
  // A fixed trailer closes the arguments, function and root objects.
  out += R"(],"page":2,"page_size":50,"client":"sync-worker/1.18.0"}}})";
  return out;
}

}  // namespace

std::string make_realistic_payload(Shape shape, size_t bytes, bool pii, unsigned seed) {
  // Different offsets per shape and per builder family mean that the same seed starts chat and
  // tool-call from different states. Seed 1 gives 8 and 1008 here, and 1 and 1001 in make_payload.
  Rng rng(seed + (shape == Shape::kChat ? 7 : 1007));
  return shape == Shape::kChat ? realistic_chat(rng, bytes, pii) : realistic_tool_call(rng, bytes, pii);
}

std::string make_payload(Shape shape, size_t bytes, bool pii, unsigned seed) {
  Rng rng(seed + (shape == Shape::kChat ? 0 : 1000));
  return shape == Shape::kChat ? chat(rng, bytes, pii) : tool_call(rng, bytes, pii);
}

// `active` only switches the "active" flag. The regex backslashes are doubled because the patterns
// sit inside JSON strings.
std::string benchmark_policy(bool active) {
  return std::string(R"({"policy_name":"bench","active":)") + (active ? "true" : "false") + R"(,
  "quorvel_policy":{"masking":true,"mapping":true,"masking_rules":[],
  "mapping_rules":[
    {"source_field":"arguments.requested_by.ticket","pii_category":"TICKET","strategy":{"type":"partial_mask","preserve_prefix":2,"preserve_suffix":2}},
    {"source_field":"tool","pii_category":"TOOL","strategy":{"type":"replace","with":"tool"}}],
  "pii_config":{"backend":{"type":"regex","patterns":[
    {"name":"EMAIL","pattern":"[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}"},
    {"name":"PHONE","pattern":"\\(\\d{3}\\) \\d{3}-\\d{4}"},
    {"name":"SSN","pattern":"\\b\\d{3}-\\d{2}-\\d{4}\\b"},
    {"name":"CARD","pattern":"\\b\\d{4}(?: \\d{4}){3}\\b"},
    {"name":"IPV4","pattern":"\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b"},
    {"name":"IBAN","pattern":"\\b[A-Z]{2}\\d{2}(?: \\d{4}){4} \\d{2}\\b"}]}}}})";
}

// Any shape other than kChat is named "tool-call".
const char* shape_name(Shape shape) { return shape == Shape::kChat ? "chat" : "tool-call"; }

}  // namespace quorvel::bench
