#include <regex>

#include <gtest/gtest.h>

#include "fixture_tables.hpp"

namespace sash_test {
namespace {

std::string start_page() {
    return as_text(sash::AssetTable(start_page_assets()).get("/index.html").value());
}

std::string style_sheet() {
    return as_text(sash::AssetTable(start_page_assets()).get("/styles.css").value());
}

// Strict: a document that is not UTF-8 fails the comparison rather than
// being repaired into something that might match.
std::optional<std::u32string> code_points(std::string_view text) {
    std::u32string points;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80    ? 1
                                   : lead >= 0xF0 ? 4
                                   : lead >= 0xE0 ? 3
                                   : lead >= 0xC0 ? 2
                                                  : 0;
        if (length == 0 || i + length > text.size())
            return std::nullopt;
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            point = (point << 6) | (next & 0x3F);
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

// The text after the n-th occurrence of an opening tag, up to the next tag.
std::optional<std::string> text_after(const std::string& html, std::string_view opening, int occurrence) {
    std::size_t at = 0;
    for (int i = 0; i <= occurrence; ++i) {
        at = html.find(opening, i == 0 ? 0 : at + 1);
        if (at == std::string::npos)
            return std::nullopt;
    }
    const std::size_t start = at + opening.size();
    return html.substr(start, html.find('<', start) - start);
}

struct TextCase {
    const char* name;
    const char* opening;
    int occurrence;
    std::u32string expected;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const TextCase& row, std::ostream* out) {
    *out << row.name;
}

class StartPageText : public testing::TestWithParam<TextCase> {};

// Every code point counts, the zero-width non-joiners and the hamza above
// among them, so the comparison is on code points, not on rendered text.
TEST_P(StartPageText, HoldsEveryCodePoint) {
    const std::optional<std::string> text =
        text_after(start_page(), GetParam().opening, GetParam().occurrence);
    ASSERT_TRUE(text);
    EXPECT_EQ(code_points(*text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StartPageText,
    testing::Values(TextCase{"tagline", "<p class=\"tagline\">", 0,
                             U"سامانه\u0654 مدیریت برند، موجودی و فروش"},
                    TextCase{"question", "<h2 class=\"ask\">", 0, U"به کدام پنل وارد می\u200Cشوید؟"},
                    TextCase{"brand_manager_title", "<div class=\"title\">", 0, U"مدیر برند"},
                    TextCase{"partner_store_title", "<div class=\"title\">", 1, U"فروشگاه شریک"},
                    TextCase{"concept_store_title", "<div class=\"title\">", 2, U"کانسپت\u200Cاستور (POS)"},
                    TextCase{"event_manager_title", "<div class=\"title\">", 3, U"اونت\u200Cمنیجر"},
                    TextCase{"brand_manager_description", "<div class=\"desc\">", 0,
                             U"مدیریت محصولات، موجودی، فروش\u200Cها، گزارش\u200Cها و POS برند"},
                    TextCase{"partner_store_description", "<div class=\"desc\">", 1,
                             U"ثبت فروش، شارژ موجودی و گزارش\u200Cهای فروشگاه"},
                    TextCase{"concept_store_description", "<div class=\"desc\">", 2,
                             U"صندوق فروش، مدیریت موجودی و همکاری با برندها"},
                    TextCase{"event_manager_description", "<div class=\"desc\">", 3,
                             U"مدیریت رویدادها، RSVP و دعوت\u200Cنامه\u200Cها"},
                    TextCase{"brand_manager_emoji", "<div class=\"emoji\">", 0, U"\U0001F3F7\uFE0F"},
                    TextCase{"partner_store_emoji", "<div class=\"emoji\">", 1, U"\U0001F3EC"},
                    TextCase{"concept_store_emoji", "<div class=\"emoji\">", 2, U"\U0001F6D2"},
                    TextCase{"event_manager_emoji", "<div class=\"emoji\">", 3, U"\U0001F3AA"}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(StartPage, HasFourCardsInOrderThatOpenInTheSameWindow) {
    const std::string html = start_page();
    std::vector<std::string> hrefs;
    const std::regex card(R"re(<a class="card" href="([^"]*)">)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), card); it != std::sregex_iterator(); ++it)
        hrefs.push_back((*it)[1]);
    EXPECT_EQ(hrefs, (std::vector<std::string>{
                         "https://velto.example/admin/index", "https://velto.example/store/index",
                         "https://velto.example/concept/index", "https://velto.example/organizer/index"}));
    EXPECT_FALSE(std::regex_search(html, std::regex(R"(\btarget\s*=)", std::regex::icase)));
}

TEST(StartPage, HoldsNoScriptAndNoInlineStyle) {
    const std::string html = start_page();
    EXPECT_FALSE(std::regex_search(html, std::regex(R"(<script\b)", std::regex::icase)));
    EXPECT_FALSE(std::regex_search(html, std::regex(R"(<style\b)", std::regex::icase)));
    EXPECT_FALSE(std::regex_search(html, std::regex(R"(\sstyle\s*=)", std::regex::icase)));
    EXPECT_FALSE(std::regex_search(html, std::regex(R"(\son[a-z]+\s*=)", std::regex::icase)));
}

TEST(StartPage, IsARightToLeftPersianDocumentWithItsHeadInOrder) {
    const std::string html = start_page();
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n<html lang=\"fa\" dir=\"rtl\">\n"));
    const std::regex head(
        R"re(<head>\s*<meta charset="utf-8">\s*<meta name="viewport" content="width=device-width, initial-scale=1">\s*<title>Velto</title>\s*<link rel="stylesheet" href="styles.css">\s*</head>)re");
    EXPECT_TRUE(std::regex_search(html, head));
    EXPECT_NE(html.find(R"(<img src="icon.png" alt="Velto" class="brand-mark">)"), std::string::npos);
}

TEST(StartPage, FooterShowsTheDesktopLabelAndLinksToTheServiceHome) {
    EXPECT_NE(start_page().find("<p class=\"footer\"><span id=\"version\">Velto Desktop</span> \u00B7 "
                                "<a id=\"open-site\" href=\"https://velto.example\">velto.example</a></p>"),
              std::string::npos);
}

TEST(StyleSheet, HasItsRulesInOrderAndLoadsNothing) {
    const std::string css = style_sheet();
    std::vector<std::string> selectors;
    const std::regex rule(R"(([^{}]+?)\s*\{)");
    for (auto it = std::sregex_iterator(css.begin(), css.end(), rule); it != std::sregex_iterator(); ++it) {
        std::string selector = (*it)[1];
        selector.erase(0, selector.find_first_not_of(" \n"));
        selectors.push_back(selector);
    }
    EXPECT_EQ(selectors, (std::vector<std::string>{
                             ":root",        "*",           "html, body",  "body",
                             ".picker",      ".brand",      ".brand-mark", ".brand h1",
                             ".tagline",     ".ask",        ".grid",       "@media (max-width: 600px)",
                             ".grid",        ".card",       ".card:hover", ".card .emoji",
                             ".card .title", ".card .desc", ".footer",     ".footer a"}));
    EXPECT_EQ(css.find("@import"), std::string::npos);
    EXPECT_EQ(css.find("url("), std::string::npos);
}

} // namespace
} // namespace sash_test
