/*
 * Builds one HTML page by filling three exact placeholder tags in the embedded index page: the
 * stylesheet link, the module script tag and the policy meta tag. The song's analysis, chord
 * vocabulary and SVG are serialized into a JSON block placed ahead of the script. The player's
 * modules are joined into one inline script, so their order comes from webModuleOrder(). A
 * placeholder must match character for character, since a tag that is not found is left as it
 * stands.
 */
#include "HtmlPage.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "ChordVocabulary.h"
#include "Formats.h"
#include "WebAssets.h"

namespace corviso {

namespace {

void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const std::string::size_type at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
}

// The search resumes after the inserted text, so a replacement that contains the searched text
// cannot loop forever.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::string::size_type at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The modules as one script: their import lines dropped and "export " taken from declarations (the
// modules share no top-level names, so they can live in one scope).
std::string inlineModules() {
    std::string out;
    for (const std::string& name : webModuleOrder()) {
        const WebAsset* a = webAsset(name);
        if (!a) continue;
        std::istringstream in(a->text);
        std::string line;
        out += "// " + name + "\n";
        while (std::getline(in, line)) {
            // Works line by line: an import must start in the first column and fit on one line,
            // and "export function f" becomes "function f".
            if (line.rfind("import ", 0) == 0) continue;
            if (line.rfind("export ", 0) == 0) line.erase(0, 7);
            out += line + "\n";
        }
    }
    // The HTML parser ends a script at "</script" even inside a JavaScript string, where
    // "<\/script" has the same value.
    replaceAll(out, "</script", "<\\/script");
    return out;
}

std::string fileName(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string htmlText(const Result& r) {
    using nlohmann::json;
    json vocabulary = json::array();
    for (const ChordQuality& c : chordQualities())
        vocabulary.push_back({{"name", c.name}, {"harte", c.harte}, {"symbol", c.symbol}, {"intervals", c.intervals}});
    const std::string audio = fileName(r.source);
    json song{{"audio", audio}, {"name", audio}, {"result", json::parse(jsonText(r))}, {"vocabulary", vocabulary},
              {"svg", svgText(r)}};
    // '<' only occurs inside JSON strings, where \u003c means the same: no "</script>" can end the block.
    std::string data = song.dump(-1, ' ', false, json::error_handler_t::replace);
    replaceAll(data, "<", "\\u003c");

    const WebAsset* index = webAsset("index.html");
    const WebAsset* css = webAsset("player.css");
    // Without the index asset the page stays empty, as no placeholder is found.
    std::string page = index ? index->text : "";
    replaceOnce(page, "<link rel=\"stylesheet\" href=\"player.css\">",
                "<style>\n" + std::string(css ? css->text : "") + "</style>");
    replaceOnce(page, "<script type=\"module\" src=\"app.js\"></script>",
                "<script type=\"application/json\" id=\"corviso-song\">" + data + "</script>\n<script type=\"module\">\n" +
                    inlineModules() + "</script>");
    // Anything else the page is to load needs its own directive here, because default-src 'none'
    // blocks it.
    replaceOnce(page, "<meta name=\"corviso-policy\" content=\"\">",
                "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline'; "
                "style-src 'unsafe-inline'; img-src data:; media-src *\">");
    return page;
}

}  // namespace corviso
