// The PulseAudio backend of the microphone services.
#include <fmt/format.h>

#include <algorithm>

#include "platform/audio/devices.hpp"
#include "platform/audio/pulse.hpp"

namespace vexlo::platform::audio {

namespace {

using namespace pulse;

// Taken once at the start of a public call and passed to each step, so the steps share the 3 s
// instead of getting 3 s each.
Deadline three_seconds() {
    return deadline_in(std::chrono::seconds(3));
}

// Volumes above 100 % exist on this server; the program's scale stops at 1.
std::optional<float> scalar_of(const Source& s) {
    // An unknown volume stays none rather than turning into 0; a source at 150 % gives 1.0.
    if (!s.volume)
        return std::nullopt;
    return std::clamp(*s.volume, 0.0f, 1.0f);
}

// Fails only when the server's defaults can't be read. A default source that is unset, can't be
// looked up or is a monitor gives a successful none.
Result<std::optional<std::string>> default_of(Connection& conn, Deadline deadline) {
    auto defaults = server_defaults(conn, deadline);
    if (!defaults)
        return fail(defaults.error());
    if (defaults->source.empty())
        return std::optional<std::string>{};
    auto source = source_by_name(conn, defaults->source, deadline);
    if (!source || source->monitor)
        return std::optional<std::string>{};
    return std::optional<std::string>{defaults->source};
}

} // namespace

Result<Microphones> list_microphones() {
    const Deadline deadline = three_seconds();
    auto conn = Connection::open("Vexlo microphones", deadline);
    if (!conn)
        return fail(conn.error());
    Microphones out;
    // Only a failed connection is an error here: without a default the list still goes out, with
    // default_id left empty.
    auto def = default_of(*conn, deadline);
    if (def)
        out.default_id = *def;
    auto sources = list_sources(*conn, deadline);
    if (!sources)
        return out;
    for (const auto& s : *sources) {
        if (s.monitor || s.name.empty())
            continue;
        out.mics.push_back({s.name, s.description, scalar_of(s)});
    }
    return out;
}

Result<std::optional<std::string>> default_microphone() {
    const Deadline deadline = three_seconds();
    auto conn = Connection::open("Vexlo microphones", deadline);
    if (!conn)
        return fail(conn.error());
    return default_of(*conn, deadline);
}

Result<float> set_microphone_volume(const std::optional<std::string>& id, float scalar) {
    const Deadline deadline = three_seconds();
    auto conn = Connection::open("Vexlo microphones", deadline);
    if (!conn)
        return fail(conn.error());
    // The chosen microphone when it is connected, else the default one: the one the meter
    // listens to and whose volume the menu shows.
    std::optional<Source> source;
    // A failed lookup of the chosen id isn't reported; like a monitor, it leaves source empty and
    // leads to the default below.
    if (id)
        if (auto chosen = source_by_name(*conn, *id, deadline); chosen && !chosen->monitor)
            source = std::move(*chosen);
    if (!source) {
        auto def = default_of(*conn, deadline);
        if (!def)
            return fail(def.error());
        if (!*def)
            return fail("There is no microphone.");
        // default_of gives only the name, so the source is looked up again for its channel
        // volumes.
        auto found = source_by_name(*conn, **def, deadline);
        if (!found)
            return fail(found.error());
        source = std::move(*found);
    }
    pa_cvolume volume = source->channel_volumes;
    // PA_VOLUME_NORM is 65536, so a scalar of 0.5 gives 32768; the clamp keeps the target from
    // going above 100 %.
    const auto target =
        static_cast<pa_volume_t>(std::lround(std::clamp(scalar, 0.0f, 1.0f) * PA_VOLUME_NORM));
    // Scaling needs a usable volume to start from, so an invalid one is replaced by two channels
    // at the target. Otherwise the loudest channel lands on the target and the others follow in
    // proportion: 65536 and 32768 scaled to 32768 become 32768 and 16384.
    if (!pa_cvolume_valid(&volume) || volume.channels == 0)
        pa_cvolume_set(&volume, 2, target);
    else if (pa_cvolume_max(&volume) == PA_VOLUME_MUTED)
        pa_cvolume_set(&volume, volume.channels, target); // nothing to keep the balance of
    else
        pa_cvolume_scale(&volume, target);
    const std::string name = source->name;
    VEXLO_TRY(conn->wait(
        pa_context_set_source_volume_by_name(conn->context(), name.c_str(), &volume, nullptr, nullptr),
        deadline));
    // Read back: the server may have settled on another value (a fixed-volume source).
    auto now = source_by_name(*conn, name, deadline);
    if (!now)
        return fail(now.error());
    // The caller gets this reading, not the scalar it asked for, so the two may differ.
    auto taken = scalar_of(*now);
    if (!taken)
        return fail("The microphone's volume can't be read.");
    return *taken;
}

} // namespace vexlo::platform::audio
