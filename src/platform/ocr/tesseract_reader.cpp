#include <algorithm>
#include <chrono>
#include <ctime>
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

// How much small text is enlarged before it is read.
constexpr double small_text_scale = 1.5;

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

// The text lines that automatic layout analysis found, and in which block each is.
struct Layout {
    struct LineBox {
        int block, left, top, right, bottom;
        int height() const { return bottom - top; }
        int width() const { return right - left; }
    };
    std::vector<LineBox> lines;

    // Automatic layout reads aligned text (a terminal, a table, a dialog's row of buttons) as
    // columns: it cuts each row at the spaces that line up from row to row, then reads column
    // after column. Such cuts leave narrow pieces side by side on one row with a small gap,
    // where a real column of text is wide. Then the picture is read as one block of rows.
    bool one_block() const {
        std::vector<double> cut_widths;
        for (const LineBox& a : lines)
            for (const LineBox& b : lines) {
                if (a.block == b.block || a.right > b.left)
                    continue; // b must lie to the right of a
                const int height = std::max(a.height(), b.height());
                const int overlap = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
                if (overlap * 2 < std::min(a.height(), b.height()) || b.left - a.right > 2 * height)
                    continue;
                cut_widths.push_back(double(a.width()) / std::max(a.height(), 1));
                cut_widths.push_back(double(b.width()) / std::max(b.height(), 1));
            }
        if (cut_widths.empty())
            return false;
        std::nth_element(cut_widths.begin(), cut_widths.begin() + cut_widths.size() / 2, cut_widths.end());
        return cut_widths[cut_widths.size() / 2] < 8;
    }

    // Small text is read far better enlarged: at terminal sizes the engine takes a dotted zero
    // for "@". Half as large again while the lines are under 16 pixels high (a terminal's or a
    // dialog's 11-point text; body text is left as it is, which keeps its read as quick as it was)
    // and the picture stays within what is read in one piece.
    double scale(std::uint32_t width, std::uint32_t height) const {
        if (lines.empty() || std::max(width, height) * small_text_scale > max_side_px)
            return 1;
        std::vector<int> heights;
        for (const LineBox& line : lines)
            heights.push_back(line.height());
        std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
        return heights[heights.size() / 2] < 16 ? small_text_scale : 1;
    }
};

Layout layout_of(tesseract::PageIterator& it) {
    Layout layout;
    int block = -1;
    do {
        if (it.IsAtBeginningOf(tesseract::RIL_BLOCK))
            ++block;
        Layout::LineBox box{block, 0, 0, 0, 0};
        if (it.BoundingBox(tesseract::RIL_TEXTLINE, &box.left, &box.top, &box.right, &box.bottom))
            layout.lines.push_back(box);
    } while (it.Next(tesseract::RIL_TEXTLINE));
    return layout;
}

// The processor time this thread has used.
std::chrono::nanoseconds thread_cpu_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// A read's limit counts the processor time the reading thread spends, not the time on the
// clock: a busy machine only stretches a read, while one that runs away still ends.
struct ReadBudget {
    std::chrono::nanoseconds end;
    bool ran_out = false;

    // Asked by the engine after each word.
    static bool spent(void* self, int /*words*/) {
        auto* budget = static_cast<ReadBudget*>(self);
        if (thread_cpu_now() >= budget->end)
            budget->ran_out = true;
        return budget->ran_out;
    }
};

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

        // The page's layout first (cheap next to recognition, and kept for it when it stands),
        // then again at the size the text is read at, where the columns are judged.
        const auto analyse = [&] {
            std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
            return it ? layout_of(*it) : Layout{};
        };
        Layout layout = analyse();
        const double scale = layout.scale(image.width, image.height);
        std::unique_ptr<Pix, void (*)(Pix*)> scaled(nullptr, [](Pix* p) { pixDestroy(&p); });
        if (scale != 1) {
            Pix* whole = api.GetInputImage();
            scaled.reset(whole ? pixScale(whole, float(scale), float(scale)) : nullptr);
            if (scaled) {
                api.SetImage(scaled.get());
                layout = analyse();
            }
        }
        if (layout.one_block()) {
            api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
            api.SetRectangle(0, 0, static_cast<int>(image.width * (scaled ? scale : 1)),
                             static_cast<int>(image.height * (scaled ? scale : 1)));
        }
        const double to_image = scaled ? 1 / scale : 1;

        ReadBudget budget{thread_cpu_now() + m_deadline};
        tesseract::ETEXT_DESC monitor;
        monitor.cancel = &ReadBudget::spent;
        monitor.cancel_this = &budget;
        const int status = api.Recognize(&monitor);
        if (budget.ran_out)
            return fail("Reading the text took too long.");
        if (status != 0)
            return fail("The text couldn't be read.");

        std::vector<Line> lines;
        // Owned as a PageIterator, whose destructor is the library's: ResultIterator's is written
        // in its header and would need the library's data (its vtable) at link time, which the
        // stubs it is linked through don't give (cmake/lazy_libraries.cmake).
        tesseract::ResultIterator* it = api.GetIterator();
        std::unique_ptr<tesseract::PageIterator> owner(it);
        if (!it || it->Empty(tesseract::RIL_WORD))
            return lines;
        do {
            Line line;
            line.text = take_text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            do {
                int left = 0, top = 0, right = 0, bottom = 0;
                std::string text = take_text(it->GetUTF8Text(tesseract::RIL_WORD));
                if (!text.empty() && it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom))
                    line.words.push_back(Word{std::move(text), left * to_image, top * to_image,
                                              (right - left) * to_image, (bottom - top) * to_image});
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
    const auto locales = locale_names();
    if (!datadir)
        return fail(no_language_text(locales));
    const auto codes = languages_for(locales, [&](const std::string& code) {
        std::error_code ec;
        return fs::is_regular_file(*datadir / (code + ".traineddata"), ec);
    });
    if (codes.empty())
        return fail(no_language_text(locales));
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
