// The fleet facts as members of the JSON document.
#include "fleet_json.h"

using json = nlohmann::ordered_json;

namespace {

// An absent value becomes an explicit null, so every object keeps the same keys whatever was
// found.
template <typename T>
json or_null(const std::optional<T>& v)
{
    return v ? json(*v) : json(nullptr);
}

// Null says no page was read, while an empty array says one was read and had no attributes.
json smart_json(const std::optional<std::vector<fleet_smart_attribute>>& smart)
{
    if (!smart)
        return nullptr;
    json list = json::array();
    for (const fleet_smart_attribute& a : *smart)
        list.push_back({{"id", a.id}, {"name", a.name}, {"value", a.value}, {"worst", a.worst}, {"raw", a.raw}});
    return list;
}

json nvme_json(const std::optional<fleet_nvme>& nvme)
{
    if (!nvme)
        return nullptr;
    // A brace list whose elements are all pairs starting with a string becomes an object, and
    // ordered_json writes the keys in the order given here.
    return {{"critical_warning", nvme->critical_warning},
            {"available_spare", nvme->available_spare},
            {"available_spare_threshold", nvme->available_spare_threshold},
            {"percentage_used", nvme->percentage_used},
            {"media_errors", nvme->media_errors},
            {"power_on_hours", nvme->power_on_hours},
            {"unsafe_shutdowns", nvme->unsafe_shutdowns}};
}

json errors_json(const std::vector<std::pair<std::string, std::string>>& errors)
{
    // Starting from json::array() makes a disk without errors show [] instead of the null a
    // default json would give.
    json list = json::array();
    for (const auto& [request, error] : errors)
        list.push_back({{"request", request}, {"error", error}});
    return list;
}

}  // namespace

// 86400 gives "1970-01-02T00:00:00Z". A time that cannot be converted or formatted yields the
// epoch text, the same as for time 0, so the result is always a well-formed timestamp.
std::string iso8601_utc(std::time_t t)
{
    std::tm utc{};
    char text[32] = "";
    if (gmtime_r(&t, &utc) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        return "1970-01-01T00:00:00Z";
    return text;
}

json host_json(const fleet_run& run)
{
    return {{"name", or_null(run.host)},
            {"address", or_null(run.address)},
            {"machine_id", or_null(run.machine_id)},
            {"system_uuid", or_null(run.system_uuid)}};
}

json disk_json(const fleet_disk& d)
{
    // The bay is an object only when chassis and slot are both known, and null otherwise. Both
    // values also appear below as members of their own, so a change to one form has to be made to
    // the other.
    json bay = d.chassis && d.slot ? json{{"chassis", *d.chassis}, {"slot", *d.slot}} : json(nullptr);
    return {
        {"name", d.name},
        {"device", d.device},
        {"path", d.path},
        {"os_device", or_null(d.os_device)},
        {"vendor", or_null(d.vendor)},
        {"product", or_null(d.product)},
        {"revision", or_null(d.revision)},
        {"serial", or_null(d.serial)},
        {"identity_from_devid", d.identity_from_devid},
        {"size_bytes", or_null(d.size_bytes)},
        {"temperature_c", or_null(d.temperature_c)},
        {"smart", smart_json(d.smart)},
        {"nvme", nvme_json(d.nvme)},
        {"fdisk_types", d.fdisk_types},
        {"label", or_null(d.label)},
        {"bay", bay},
        {"chassis", or_null(d.chassis)},
        {"slot", or_null(d.slot)},
        {"warnings", or_null(d.warnings)},
        {"errors", errors_json(d.errors)},
    };
}

// Null warnings mean that no log was read, and 0 that it held none for this bay. The state goes
// out as the text from bay_state_name, so a new state needs a name there.
json bay_json(const fleet_bay& b)
{
    return {{"chassis", b.chassis},
            {"slot", b.slot},
            {"name", or_null(b.name)},
            {"present", b.present},
            {"state", bay_state_name(b.state)},
            {"boot", b.boot},
            {"warned", b.warned},
            {"warnings", or_null(b.warnings)},
            {"serial", or_null(b.serial)}};
}
