/*
 * Drives serve_local_document over generated tables and checks the answers it builds. An address
 * on the local origin maps to a stored document, and unknown paths and other origins fall back to
 * the start page. Answers carry the cross-origin header, the content type and, for HTML only, the
 * configured policy. With a policy, nonce placeholders in HTML get fresh nonces and the policy
 * gains them plus inline-script digests unless additions are disabled. Undecodable streams count
 * as missing, and a damaged start page gives a plain-text 500 naming the path.
 */
#include <regex>

#include <gtest/gtest.h>

#include "fixture_tables.hpp"

namespace sash_test {
namespace {

using Directives = std::map<std::string, std::vector<std::string>>;

// One address and what must come back: the content type, whether a policy header follows, and the
// key whose decoded bytes form the body.
struct RequestCase {
    const char* name;
    const char* address;
    const char* content_type;
    bool has_policy;
    const char* document; // the key whose decoded bytes come back
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const RequestCase& row, std::ostream* out) {
    *out << row.name;
}

class StartPageRequest : public testing::TestWithParam<RequestCase> {};

TEST_P(StartPageRequest, AnswersWithTheDocumentItsTypeAndThePolicyOnHtmlOnly) {
    const RequestCase& row = GetParam();
    const sash::AssetTable table(start_page_assets());
    const sash::LocalAnswer answer =
        sash::serve_local_document(table, config_with_policy(program_policy), row.address);

    EXPECT_EQ(answer.status, 200);
    std::vector<std::pair<std::string, std::string>> expected{
        {"Access-Control-Allow-Origin", "sash://localhost"}, {"Content-Type", row.content_type}};
    ASSERT_GE(answer.headers.size(), 2u);
    EXPECT_EQ(std::vector(answer.headers.begin(), answer.headers.begin() + 2), expected);
    EXPECT_EQ(answer.headers.size(), row.has_policy ? 3u : 2u);
    if (row.has_policy) {
        EXPECT_EQ(answer.headers.back().first, "Content-Security-Policy");
    }
    // Under this policy the start-page body is the decoded document byte for byte, with nothing
    // rewritten.
    EXPECT_EQ(answer.body, table.get(row.document).value());
}

// Query, fragment and a trailing slash are dropped and escapes decoded before lookup, so
// "/%73tyles%2Ecss" becomes "/styles.css"; a name without extension finds its .html document; any
// path with no document, a non-ASCII one or another origin gets the start page as HTML.
INSTANTIATE_TEST_SUITE_P(
    Addresses, StartPageRequest,
    testing::Values(
        RequestCase{"bare_origin", "sash://localhost", "text/html", true, "/index.html"},
        RequestCase{"root", "sash://localhost/", "text/html", true, "/index.html"},
        RequestCase{"index_by_name", "sash://localhost/index.html", "text/html", true, "/index.html"},
        RequestCase{"index_without_extension", "sash://localhost/index", "text/html", true, "/index.html"},
        RequestCase{"unknown_path_gives_start_page", "sash://localhost/admin", "text/html", true,
                    "/index.html"},
        RequestCase{"unknown_style_sheet_gives_start_page", "sash://localhost/other.css", "text/html", true,
                    "/index.html"},
        RequestCase{"styles", "sash://localhost/styles.css", "text/css", false, "/styles.css"},
        RequestCase{"styles_with_query", "sash://localhost/styles.css?v=2", "text/css", false, "/styles.css"},
        RequestCase{"styles_with_fragment", "sash://localhost/styles.css#top", "text/css", false,
                    "/styles.css"},
        RequestCase{"styles_with_trailing_slash", "sash://localhost/styles.css/", "text/css", false,
                    "/styles.css"},
        RequestCase{"styles_percent_encoded", "sash://localhost/%73tyles%2Ecss", "text/css", false,
                    "/styles.css"},
        RequestCase{"icon", "sash://localhost/icon.png", "image/png", false, "/icon.png"},
        RequestCase{"icon_with_query", "sash://localhost/icon.png?size=96", "image/png", false, "/icon.png"},
        RequestCase{"persian_path_gives_start_page", "sash://localhost/%D9%BE%D9%86%D9%84", "text/html", true,
                    "/index.html"},
        RequestCase{"other_origin_gives_start_page", "https://velto.example/styles.css", "text/html", true,
                    "/index.html"}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST(StartPagePolicy, HoldsTheFiveConfiguredDirectivesEachOnceWithSourcesInOrder) {
    const sash::AssetTable table(start_page_assets());
    const sash::LocalAnswer answer =
        sash::serve_local_document(table, config_with_policy(program_policy), "sash://localhost/index.html");
    const Directives expected{
        {"default-src", {"'self'", "https://velto.example", "https://*.velto.example"}},
        {"script-src", {"'self'", "'unsafe-inline'", "https://velto.example"}},
        {"style-src", {"'self'", "'unsafe-inline'", "https://velto.example"}},
        {"img-src", {"'self'", "data:", "https:"}},
        {"connect-src",
         {"'self'", "https://velto.example", "https://*.velto.example", "https://static.velto.example"}},
    };
    // Comparing the whole map also proves no directive was repeated or added, since a repeat would
    // show under a "duplicate:" name, and that the start page gains no nonces or digests.
    EXPECT_EQ(policy_directives(header(answer, "Content-Security-Policy").value()), expected);
}

TEST(StartPagePolicy, WithoutAConfiguredPolicyNoHeaderIsSent) {
    const sash::AssetTable table(start_page_assets());
    const sash::LocalAnswer answer =
        sash::serve_local_document(table, config_with_policy(std::nullopt), "sash://localhost/");
    EXPECT_EQ(answer.status, 200);
    // Only the header is left out; the document is still served as HTML.
    EXPECT_FALSE(header(answer, "Content-Security-Policy"));
    EXPECT_EQ(header(answer, "Content-Type"), "text/html");
}

// The fixture page holds two script nonce placeholders, one style nonce
// placeholder, three inline scripts, one external script and one script in a
// comment.
constexpr std::string_view script_digests[] = {
    "'sha256-ShPZs6SyOIfeOg7tsGkUC0BIIQiM/4HlSLumBwNEK6k='", // window.a = 1;
    "'sha256-mwvZRJ25zJ/Ssro39NwNh70wXxMuRUnCE2Ack9rvZ9g='", // the module script, line breaks included
    "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='", // the empty script
};

// Three digests for three inline scripts in document order, so the external script and the one
// inside a comment add none, while the empty script still gets one; a document without inline
// scripts, in either table, gives an empty list.
TEST(InlineScriptDigests, AreMadeForEachInlineScriptOfAnHtmlDocumentOnly) {
    const sash::AssetTable table(fixture_assets());
    const std::vector<sash::CspDigest> digests = table.csp_digests("/scripts.html");
    ASSERT_EQ(digests.size(), std::size(script_digests));
    for (std::size_t i = 0; i < digests.size(); ++i) {
        EXPECT_EQ(digests[i].kind, sash::DigestKind::Script);
        EXPECT_EQ(digests[i].source, script_digests[i]);
    }
    EXPECT_TRUE(table.csp_digests("/index.html").empty());
    EXPECT_TRUE(sash::AssetTable(start_page_assets()).csp_digests("/index.html").empty());
}

// Each row fixes the sources a directive must start with; the test appends the nonces it finds in
// the body and, for scripts, the three digests.
struct NonceCase {
    const char* name;
    const char* policy;
    std::vector<std::string> script_sources_before; // then the nonces, then the digests
    std::vector<std::string> style_sources_before;  // then the nonce
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const NonceCase& row, std::ostream* out) {
    *out << row.name;
}

class NoncesAndDigests : public testing::TestWithParam<NonceCase> {};

TEST_P(NoncesAndDigests, ReplacePlaceholdersAndExtendTheirDirectives) {
    const NonceCase& row = GetParam();
    const sash::AssetTable table(fixture_assets());
    const sash::LocalAnswer answer =
        sash::serve_local_document(table, config_with_policy(row.policy), "sash://localhost/scripts");
    ASSERT_EQ(answer.status, 200);
    const std::string body = as_text(answer.body);
    // No placeholder text may survive in the body once a policy is set.
    EXPECT_EQ(body.find("__SASH_"), std::string::npos);

    // The body's nonces, in document order, are the policy's nonce sources.
    std::vector<std::string> script_nonces;
    std::vector<std::string> style_nonces;
    // Matches only a nonce right after the tag name, in either case, and turns it into a policy
    // source: nonce="42" on a script gives 'nonce-42'.
    const std::regex nonce_attribute(R"re(<(script|style) nonce="(\d+)")re", std::regex::icase);
    for (auto it = std::sregex_iterator(body.begin(), body.end(), nonce_attribute);
         it != std::sregex_iterator(); ++it) {
        ((*it)[1] == "style" ? style_nonces : script_nonces).push_back("'nonce-" + (*it)[2].str() + "'");
    }
    ASSERT_EQ(script_nonces.size(), 2u);
    ASSERT_EQ(style_nonces.size(), 1u);
    // The two script placeholders must get different nonces rather than one shared value.
    EXPECT_NE(script_nonces[0], script_nonces[1]);

    std::vector<std::string> script_src = row.script_sources_before;
    script_src.insert(script_src.end(), script_nonces.begin(), script_nonces.end());
    script_src.insert(script_src.end(), std::begin(script_digests), std::end(script_digests));
    std::vector<std::string> style_src = row.style_sources_before;
    style_src.insert(style_src.end(), style_nonces.begin(), style_nonces.end());

    // at() throws when a directive is absent, failing the test rather than comparing against an
    // empty list.
    const Directives directives = policy_directives(header(answer, "Content-Security-Policy").value());
    EXPECT_EQ(directives.at("script-src"), script_src);
    EXPECT_EQ(directives.at("style-src"), style_src);
}

// The rows show where 'self' goes: kept in place when configured, added after the configured
// sources when missing, and starting a new directive when the policy has none, as with default-src
// 'none'.
INSTANTIATE_TEST_SUITE_P(
    Policies, NoncesAndDigests,
    testing::Values(NonceCase{"program_policy",
                              program_policy.data(),
                              {"'self'", "'unsafe-inline'", "https://velto.example"},
                              {"'self'", "'unsafe-inline'", "https://velto.example"}},
                    NonceCase{"directives_missing", "default-src 'none'", {"'self'"}, {"'self'"}},
                    NonceCase{"self_missing",
                              "script-src https://velto.example; style-src 'unsafe-inline'",
                              {"https://velto.example", "'self'"},
                              {"'unsafe-inline'", "'self'"}}),
    [](const testing::TestParamInfo<NonceCase>& info) { return info.param.name; });

TEST(NoncesAndDigests, AreLeftOutWhenThePolicyMustNotBeExtended) {
    sash::Config config = config_with_policy("script-src 'self'");
    config.security.disable_local_csp_additions = true;
    const sash::AssetTable table(fixture_assets());
    const sash::LocalAnswer answer =
        sash::serve_local_document(table, config, "sash://localhost/scripts.html");
    // With additions disabled the header is the configured policy verbatim and the body is the
    // stored document, placeholders and all.
    EXPECT_EQ(header(answer, "Content-Security-Policy"), "script-src 'self'");
    EXPECT_EQ(answer.body, table.get("/scripts.html").value());
}

TEST(NoncesAndDigests, WithoutAPolicyThePlaceholdersStay) {
    const sash::AssetTable table(fixture_assets());
    const sash::LocalAnswer answer =
        sash::serve_local_document(table, config_with_policy(std::nullopt), "sash://localhost/scripts.html");
    EXPECT_FALSE(header(answer, "Content-Security-Policy"));
    // Without a policy nothing is rewritten, so the placeholders remain in the body.
    EXPECT_EQ(answer.body, table.get("/scripts.html").value());
}

TEST(HtmlUnderPolicy, InvalidUtf8IsReplacedInTheBody) {
    const sash::AssetTable table(fixture_assets());
    const sash::LocalAnswer answer = sash::serve_local_document(table, config_with_policy(program_policy),
                                                                "sash://localhost/broken_utf8.html");
    // Bad bytes come out as replacement characters while the valid four-byte character between
    // them stays.
    EXPECT_EQ(as_text(answer.body), "<!DOCTYPE html>\n<p>caf\uFFFD \U0001F3EC \uFFFD\uFFFD\uFFFD</p>\n");
}

TEST(DamagedTable, AStreamThatFailsToDecodeCountsAsMissingAndTheNextCandidateServes) {
    // "/guide" is tried first as "/guide.html"; when that stream fails to decode, the next
    // candidate, a different document, answers with 200 and still carries the policy.
    const CorruptedTable damaged(fixture_assets(), {{"/guide.html", Corruption::Truncated}});
    const sash::AssetTable table = damaged.table();
    const sash::LocalAnswer answer =
        sash::serve_local_document(table, config_with_policy(program_policy), "sash://localhost/guide");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(as_text(answer.body), "<!DOCTYPE html>\n<title>guide folder</title>\n");
    EXPECT_TRUE(header(answer, "Content-Security-Policy"));

    // The intact table shows the first candidate wins whenever it decodes.
    const sash::AssetTable intact(fixture_assets());
    EXPECT_EQ(as_text(sash::serve_local_document(intact, config_with_policy(program_policy),
                                                 "sash://localhost/guide")
                          .body),
              "<!DOCTYPE html>\n<title>guide page</title>\n");
}

struct NotFoundCase {
    const char* name;
    const char* address;
    const char* body;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const NotFoundCase& row, std::ostream* out) {
    *out << row.name;
}

class DamagedStartPage : public testing::TestWithParam<NotFoundCase> {};

// Unknown paths fall back to the damaged start page, so every row reaches the 500 answer; its
// headers put Content-Type before the cross-origin header, the reverse of a 200 answer, and carry
// no policy.
TEST_P(DamagedStartPage, AnswersStatus500NamingThePath) {
    const CorruptedTable damaged(fixture_assets(), {{"/index.html", Corruption::Garbage}});
    const sash::AssetTable table = damaged.table();
    const sash::LocalAnswer answer =
        sash::serve_local_document(table, config_with_policy(program_policy), GetParam().address);
    EXPECT_EQ(answer.status, 500);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "sash://localhost"}};
    EXPECT_EQ(answer.headers, expected);
    EXPECT_EQ(as_text(answer.body), GetParam().body);
}

// The body names the path with one leading slash removed, query and trailing slash dropped and
// escapes decoded lossily: the root becomes "index.html", "/admin/?x=1" becomes "admin", "%FFx"
// yields a replacement before x, and "//a" keeps its second slash.
INSTANTIATE_TEST_SUITE_P(
    Addresses, DamagedStartPage,
    testing::Values(NotFoundCase{"root", "sash://localhost/", "asset not found: index.html"},
                    NotFoundCase{"unknown", "sash://localhost/admin/?x=1", "asset not found: admin"},
                    NotFoundCase{"invalid_utf8", "sash://localhost/%FFx", "asset not found: \uFFFDx"},
                    NotFoundCase{"one_leading_slash_dropped", "sash://localhost//a", "asset not found: /a"}),
    [](const testing::TestParamInfo<NotFoundCase>& info) { return info.param.name; });

} // namespace
} // namespace sash_test
