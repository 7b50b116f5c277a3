// Compares the strict account-summary decoder with a tree parse of the same
// bodies. Repetitions of the two are interleaved, in alternating order, so that
// a machine that gets busier or quieter during the run affects both alike; the
// median of the repetitions is printed for each, with their ratio.

#include "account/me_response.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string typical_summary() {
    return R"({"ok":true,"user_type":"member","user_id":1048576,"name":"Ada Lovelace","brand_id":12,)"
           R"("notifications":{"unread":3},"server_time":"2024-05-01T12:00:00Z"})";
}

// Members the decoder does not know, nested a few levels deep, with every kind
// of value, repeated until the body reaches the given size.
std::string summary_with_skipped_members(std::size_t target_size) {
    std::string body =
        R"({"ok":true,"user_type":"member","user_id":1048576,"name":"Ada Lovelace","features":[)";
    for (int i = 0; body.size() < target_size; ++i) {
        if (i > 0) {
            body += ',';
        }
        body += R"({"id":)" + std::to_string(i) + R"(,"label":"feature \u00e9 )" + std::to_string(i) +
                R"(","weight":)" + std::to_string(i) +
                R"(.25e-2,"enabled":true,"parent":null,)"
                R"("tags":["alpha","beta","gamma"],"limits":{"daily":100,"burst":{"size":8,"window":1.5}}})";
    }
    body += R"(],"notifications":{"unread":7,"recent":[{"id":1,"text":"hello"}]},"server_time":"now"})";
    return body;
}

// A large body whose bulk is long texts, some with escapes, in a skipped member.
std::string summary_with_long_texts(std::size_t target_size) {
    std::string body = R"({"ok":true,"notifications":{"unread":2},"history":[)";
    const std::string plain(400, 'x');
    for (int i = 0; body.size() < target_size; ++i) {
        if (i > 0) {
            body += ',';
        }
        body += '"' + plain + (i % 4 == 0 ? R"(\n\"quoted\" \u00fc)" : "") + '"';
    }
    body += R"(],"name":"end"})";
    return body;
}

// The same body with its closing brace turned into a bracket, a fault that
// a reader sees only at the last byte: both contenders refuse it.
std::string refused_at_the_end(std::string body) {
    body.back() = ']';
    return body;
}

enum class Outcome { accepted, refused };

struct Body {
    const char* label;
    std::string text;
    Outcome outcome;
};

volatile std::size_t sink = 0;

Outcome expected = Outcome::accepted;

void decode_strict(std::string_view body) {
    const auto result = velto_desktop::account::decode_me_response(body);
    if (result.ok() != (expected == Outcome::accepted)) {
        std::fprintf(stderr, "the strict decoder judged a benchmark body wrongly: %s\n",
                     result.ok() ? "accepted" : result.error().c_str());
        std::exit(1);
    }
    sink = sink + (result.ok() ? std::size_t(result->ok) + std::size_t(result->notifications.has_value())
                               : result.error().size());
}

void parse_tree(std::string_view body) {
    boost::json::error_code ec;
    const boost::json::value tree = boost::json::parse(body, ec);
    if (bool(ec) != (expected == Outcome::refused) || (!ec && !tree.is_object())) {
        std::fprintf(stderr, "the tree parse judged a benchmark body wrongly: %s\n", ec.message().c_str());
        std::exit(1);
    }
    sink = sink + (ec ? 1 : tree.get_object().size());
}

// Seconds per call, measured over a batch of calls.
template <class Work> double time_batch(Work work, std::string_view body, std::size_t calls) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < calls; ++i) {
        work(body);
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    return elapsed.count() / double(calls);
}

// Enough calls that one batch of the slower contender lasts about 20 ms.
std::size_t calls_per_batch(std::string_view body) {
    const double once = std::max(time_batch(decode_strict, body, 3), time_batch(parse_tree, body, 3));
    return std::max<std::size_t>(1, std::size_t(0.02 / once));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 31;
    if (repetitions < 1) {
        std::fprintf(stderr, "usage: bench_decode [REPETITIONS]\n");
        return 2;
    }
    const std::vector<Body> bodies = {
        {"typical summary", typical_summary(), Outcome::accepted},
        {"large skipped members", summary_with_skipped_members(64 * 1024), Outcome::accepted},
        {"1 MB of long texts", summary_with_long_texts(1024 * 1024), Outcome::accepted},
        {"1 MB refused at its end", refused_at_the_end(summary_with_long_texts(1024 * 1024)),
         Outcome::refused},
    };

    std::printf("%-24s %10s %14s %14s %8s\n", "body", "bytes", "strict (us)", "tree (us)", "ratio");
    for (const Body& body : bodies) {
        expected = body.outcome;
        const std::size_t calls = calls_per_batch(body.text);
        std::vector<double> strict;
        std::vector<double> tree;
        for (int round = 0; round < repetitions; ++round) {
            if (round % 2 == 0) {
                strict.push_back(time_batch(decode_strict, body.text, calls));
                tree.push_back(time_batch(parse_tree, body.text, calls));
            } else {
                tree.push_back(time_batch(parse_tree, body.text, calls));
                strict.push_back(time_batch(decode_strict, body.text, calls));
            }
        }
        const double strict_median = median(strict) * 1e6;
        const double tree_median = median(tree) * 1e6;
        std::printf("%-24s %10zu %14.3f %14.3f %8.2f\n", body.label, body.text.size(), strict_median,
                    tree_median, strict_median / tree_median);
    }
    std::printf("(median of %d interleaved repetitions; ratio = strict / tree, below 1 is faster)\n",
                repetitions);
    return 0;
}
