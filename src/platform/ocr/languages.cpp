/*
 * Turns locale names into Tesseract language codes through one fixed table. languages_for() and
 * no_language_text() both look names up with code_of(): the first gathers the codes whose data is
 * installed, the second names one package to install. Earlier locales take precedence in both.
 */
#include <algorithm>
#include <fmt/format.h>
#include <string_view>
#include <utility>

#include "platform/ocr/text_reader.hpp"

namespace vexlo::platform::ocr {

namespace {

// Locale language (with the region where it picks the script) to Tesseract's data name.
constexpr std::pair<std::string_view, std::string_view> language_codes[] = {
    {"af", "afr"},        {"am", "amh"},        {"ar", "ara"},        {"az", "aze"},        {"be", "bel"},
    {"bg", "bul"},        {"bn", "ben"},        {"bs", "bos"},        {"ca", "cat"},        {"cs", "ces"},
    {"cy", "cym"},        {"da", "dan"},        {"de", "deu"},        {"el", "ell"},        {"en", "eng"},
    {"eo", "epo"},        {"es", "spa"},        {"et", "est"},        {"eu", "eus"},        {"fa", "fas"},
    {"fi", "fin"},        {"fr", "fra"},        {"ga", "gle"},        {"gl", "glg"},        {"gu", "guj"},
    {"he", "heb"},        {"hi", "hin"},        {"hr", "hrv"},        {"hu", "hun"},        {"hy", "hye"},
    {"id", "ind"},        {"is", "isl"},        {"it", "ita"},        {"ja", "jpn"},        {"ka", "kat"},
    {"kk", "kaz"},        {"km", "khm"},        {"kn", "kan"},        {"ko", "kor"},        {"lo", "lao"},
    {"lt", "lit"},        {"lv", "lav"},        {"mk", "mkd"},        {"ml", "mal"},        {"mn", "mon"},
    {"mr", "mar"},        {"ms", "msa"},        {"mt", "mlt"},        {"my", "mya"},        {"nb", "nor"},
    {"ne", "nep"},        {"nl", "nld"},        {"nn", "nor"},        {"no", "nor"},        {"pa", "pan"},
    {"pl", "pol"},        {"pt", "por"},        {"ro", "ron"},        {"ru", "rus"},        {"si", "sin"},
    {"sk", "slk"},        {"sl", "slv"},        {"sq", "sqi"},        {"sr", "srp"},        {"sv", "swe"},
    {"sw", "swa"},        {"ta", "tam"},        {"te", "tel"},        {"th", "tha"},        {"tl", "tgl"},
    {"tr", "tur"},        {"uk", "ukr"},        {"ur", "urd"},        {"uz", "uzb"},        {"vi", "vie"},
    {"zh_CN", "chi_sim"}, {"zh_SG", "chi_sim"}, {"zh_TW", "chi_tra"}, {"zh_HK", "chi_tra"}, {"zh", "chi_sim"},
};

// The result points into the constant table, so it may outlive `locale`. It is empty for a name
// the table doesn't know, such as "C" or "POSIX".
std::string_view code_of(std::string_view locale) {
    // "pt_BR.UTF-8@euro" -> "pt_BR", then "pt".
    locale = locale.substr(0, locale.find_first_of(".@"));
    // The full name goes first because the region can pick the script: "zh_TW" gives "chi_tra",
    // where "zh" alone would give "chi_sim". Without a '_' both keys are the same.
    for (std::string_view key : {locale, locale.substr(0, locale.find('_'))})
        for (const auto& [name, code] : language_codes)
            if (name == key)
                return code;
    return {};
}

} // namespace

std::vector<std::string> languages_for(std::span<const std::string> locales,
                                       const std::function<bool(const std::string&)>& installed) {
    std::vector<std::string> codes;
    // Different locales can share a code ("nb" and "nn" both give "nor"), so repeats are dropped
    // here. `installed` is asked last, only about a known code that isn't in the list yet.
    auto add = [&](std::string_view code) {
        if (!code.empty() && std::find(codes.begin(), codes.end(), code) == codes.end() &&
            installed(std::string(code)))
            codes.emplace_back(code);
    };
    for (const std::string& locale : locales)
        add(code_of(locale));
    // English passes the same checks, so it isn't repeated after an "en_US", and the list can end
    // up empty.
    add("eng");
    return codes;
}

// The first locale with a known code decides, installed or not: "C" then "zh_CN" names
// tesseract-ocr-chi-sim. With no known locale it names the English package.
std::string no_language_text(std::span<const std::string> locales) {
    std::string_view code = "eng";
    for (const std::string& locale : locales)
        if (const auto found = code_of(locale); !found.empty()) {
            code = found;
            break;
        }
    std::string package(code); // Debian's package names spell "chi_sim" as "chi-sim"
    std::replace(package.begin(), package.end(), '_', '-');
    return fmt::format("Install a text-recognition language (the tesseract-ocr-{} package) to read text.",
                       package);
}

} // namespace vexlo::platform::ocr
