#include <filesystem>
#include <mutex>
#include <sstream>

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include "base/paths.hpp"
#include "platform/ocr/text_reader.hpp"

namespace vexlo::platform::ocr {

namespace {

namespace fs = std::filesystem;

// Larger pictures are reduced by the caller first, so the time a read takes stays bounded.
constexpr std::uint32_t max_side_px = 10000;

// Loaded engines kept for the next read; each holds its models (tens of megabytes).
constexpr std::size_t max_idle_engines = 2;

// Tesseract and Leptonica write their diagnostics to standard error, which is our log file.
// Their own switches send them nowhere instead; both are process-wide.
void silence_engine() {
    static std::once_flag once;
    std::call_once(once, [] {
        setMsgSeverity(L_SEVERITY_NONE);
        tesseract::TessBaseAPI api;
        api.SetVariable("debug_file", "/dev/null");
    });
}

std::optional<fs::path> tessdata_dir() {
    std::vector<fs::path> candidates;
    if (auto prefix = env("TESSDATA_PREFIX")) {
        candidates.emplace_back(*prefix);
        candidates.emplace_back(fs::path(*prefix) / "tessdata");
    }
    candidates.emplace_back(VEXLO_TESSDATA_DIR);
    candidates.emplace_back("/usr/share/tesseract-ocr/5/tessdata");
    candidates.emplace_back("/usr/share/tessdata");
    for (const fs::path& dir : candidates) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (entry.path().extension() == ".traineddata")
                return dir;
    }
    return std::nullopt;
}

std::vector<std::string> locale_names() {
    std::vector<std::string> names;
    if (auto list = env("LANGUAGE")) {
        std::istringstream in(*list);
        for (std::string name; std::getline(in, name, ':');)
            names.push_back(name);
    }
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (auto name = env(var))
            names.push_back(*name);
    return names;
}

std::string trim_end(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::string take_text(char* text) {
    std::string s = trim_end(text);
    delete[] text;
    return s;
}

class TesseractReader final : public TextReader {
  public:
    TesseractReader(fs::path datadir, std::string languages, std::chrono::milliseconds deadline)
        : m_datadir(std::move(datadir)), m_languages(std::move(languages)), m_deadline(deadline) {}

    bool serves(const fs::path& datadir, const std::string& languages,
                std::chrono::milliseconds deadline) const {
        return m_datadir == datadir && m_languages == languages && m_deadline == deadline;
    }

    std::uint32_t max_dimension() const override { return max_side_px; }

    Result<std::vector<Line>> read(const PixelView& image) override {
        auto engine = take_engine();
        if (!engine)
            return fail(engine.error());
        auto lines = recognise(**engine, image);
        (*engine)->Clear();
        give_back(std::move(*engine));
        return lines;
    }

  private:
    using Engine = std::unique_ptr<tesseract::TessBaseAPI>;

    Result<Engine> take_engine() {
        {
            std::scoped_lock lock(m_idle_lock);
            if (!m_idle.empty()) {
                Engine engine = std::move(m_idle.back());
                m_idle.pop_back();
                return engine;
            }
        }
        auto engine = std::make_unique<tesseract::TessBaseAPI>();
        if (engine->Init(m_datadir.c_str(), m_languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
            return fail("Text recognition couldn't start: its language data can't be read.");
        return engine;
    }

    void give_back(Engine engine) {
        std::scoped_lock lock(m_idle_lock);
        if (m_idle.size() < max_idle_engines)
            m_idle.push_back(std::move(engine));
    }

    Result<std::vector<Line>> recognise(tesseract::TessBaseAPI& api, const PixelView& image) {
        api.SetPageSegMode(tesseract::PSM_AUTO);
        api.SetImage(image.data, static_cast<int>(image.width), static_cast<int>(image.height),
                     static_cast<int>(bytes_per_pixel(image.format)), static_cast<int>(image.stride_bytes));
        // Tesseract splits its work over OpenMP threads, as many as there are cores. While the
        // encoder or anything else keeps the cores busy those threads wait on each other and a
        // read slows twentyfold; let OpenMP size the team by the load instead (this thread only).
        omp_set_dynamic(1);
        tesseract::ETEXT_DESC monitor;
        monitor.set_deadline_msecs(static_cast<std::int32_t>(m_deadline.count()));
        const int status = api.Recognize(&monitor);
        if (monitor.deadline_exceeded())
            return fail("Reading the text took too long.");
        if (status != 0)
            return fail("The text couldn't be read.");

        std::vector<Line> lines;
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (!it || it->Empty(tesseract::RIL_WORD))
            return lines;
        do {
            Line line;
            line.text = take_text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            do {
                int left = 0, top = 0, right = 0, bottom = 0;
                std::string text = take_text(it->GetUTF8Text(tesseract::RIL_WORD));
                if (!text.empty() && it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom))
                    line.words.push_back(Word{std::move(text), double(left), double(top),
                                              double(right - left), double(bottom - top)});
            } while (!it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD) &&
                     it->Next(tesseract::RIL_WORD));
            if (!line.words.empty())
                lines.push_back(std::move(line));
        } while (it->Next(tesseract::RIL_TEXTLINE));
        return lines;
    }

    fs::path m_datadir;
    std::string m_languages;
    std::chrono::milliseconds m_deadline;
    std::mutex m_idle_lock; // guards m_idle
    std::vector<Engine> m_idle;
};

} // namespace

Result<std::shared_ptr<TextReader>> tesseract_reader(std::chrono::milliseconds deadline) {
    silence_engine();
    const auto datadir = tessdata_dir();
    if (!datadir)
        return fail(no_language_text);
    const auto codes = languages_for(locale_names(), [&](const std::string& code) {
        std::error_code ec;
        return fs::is_regular_file(*datadir / (code + ".traineddata"), ec);
    });
    if (codes.empty())
        return fail(no_language_text);
    std::string languages;
    for (const std::string& code : codes)
        languages += (languages.empty() ? "" : "+") + code;

    // The reader, with its loaded engines, lives on while its data, languages and deadline stay.
    static std::mutex lock;
    static std::shared_ptr<TesseractReader> current;
    std::scoped_lock guard(lock);
    if (!current || !current->serves(*datadir, languages, deadline))
        current = std::make_shared<TesseractReader>(*datadir, languages, deadline);
    return std::shared_ptr<TextReader>(current);
}

} // namespace vexlo::platform::ocr
