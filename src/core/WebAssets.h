// The chord player's page: the files of web/ (HTML, CSS, JavaScript modules) built into the library
// byte for byte, so corviso_serve serves them and the html format embeds them without looking for a
// folder at run time.
//
// Use:
//  1. for (const corviso::WebAsset& a : corviso::webAssets()) ...   // {"index.html", "<!doctype html>..."}
//  2. const corviso::WebAsset* a = corviso::webAsset("app.js");      // nullptr for any other name
//        (only these exact names: "../x", "app.js?x" or "" give nullptr)
//  3. corviso::webModuleOrder(): the modules in dependency order ("chords.js" first, "app.js" last),
//        for a page that carries them all in one script
#pragma once

#include <string>
#include <vector>

namespace corviso {

struct WebAsset {
    const char* name;
    const char* text;
};

const std::vector<WebAsset>& webAssets();
const WebAsset* webAsset(const std::string& name);
const std::vector<std::string>& webModuleOrder();

}  // namespace corviso
