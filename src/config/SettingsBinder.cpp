/*
 * Builds the settings object by looking up a fixed list of keys and overwriting the defaults of
 * the fields whose keys have a value. A small helper holds the sources and pairs each key with its
 * field: text is stored as found, while other types go through a parser first. Failed lookups and
 * refused values both surface as a BindingError that carries the key. The first such error ends
 * the binding, so no partly filled object reaches the caller.
 */
#include "config/SettingsBinder.hpp"

#include <optional>
#include <string>

#include "config/BindingError.hpp"
#include "config/InitSystemType.hpp"
#include "config/SettingValues.hpp"

namespace halyard::config {

namespace {

// Writes into fields passed by reference and keeps no record of them, which is why its methods can
// be const. It only borrows the sources, so they must outlive it.
class FieldBinder {
public:
    explicit FieldBinder(const SettingSources& sources) : sources_(sources) {}

    void text(const char* key, std::string& field) const {
        // An empty value does replace the default here, unlike in convert, so a text setting can
        // be cleared on purpose.
        if (auto value = lookup(key)) {
            field = std::move(*value);
        }
    }

    void boolean(const char* key, bool& field) const { convert(key, field, parseBoolean, "expected a boolean"); }

    void int32(const char* key, std::int32_t& field) const {
        convert(key, field, parseInt32, "expected a 32-bit integer");
    }

    void duration(const char* key, Duration& field) const {
        convert(key, field, parseDuration, "expected a duration such as 500ms, 30s, 5m or PT5M");
    }

    void initSystem(const char* key, InitSystemType& field) const {
        convert(key, field, parseInitSystemType, "expected one of AUTO, SYSTEMD, OPENRC, RUNIT");
    }

private:
    std::optional<std::string> lookup(const char* key) const {
        // An error raised while references are replaced does not pass through as it is: it is
        // rethrown under the key being bound, with the original exception handed along as the
        // cause.
        try {
            return sources_.get(key);
        } catch (const common::HalyardError& error) {
            throw BindingError(key, error.what(), std::current_exception());
        }
    }

    // Only the empty text carries no value for a typed field: the default stays, as for no text
    // at all. White space is a text like any other, which the field's syntax may refuse.
    template <typename T, typename Parse>
    void convert(const char* key, T& field, Parse parse, const char* expected) const {
        auto value = lookup(key);
        if (!value || value->empty()) {
            return;
        }
        // The parser sees the value after references are replaced. An unresolved "${NAME}" is
        // still in that text, so a parser that refuses it puts the reference into the error
        // message.
        auto converted = parse(*value);
        if (!converted) {
            throw BindingError::invalidValue(key, *value, expected);
        }
        // Assigned only after a successful conversion, so a refused value leaves the field
        // untouched.
        field = *converted;
    }

    const SettingSources& sources_;
};

}  // namespace

CollectorConfigurationProperties SettingsBinder::bindProperties(const SettingSources& sources) {
    // The defaults come from this construction, so a field without a bind call below keeps its
    // default whatever the sources say. A new setting needs both the field and a line here.
    CollectorConfigurationProperties properties;
    FieldBinder bind(sources);

    bind.boolean("halyard.enabled", properties.enabled);
    bind.text("halyard.scheduler-cron", properties.schedulerCron);

    bind.duration("halyard.monitor-reset.restart-observation-timeout",
                  properties.monitorReset.restartObservationTimeout);

    bind.text("halyard.proxy.base-url", properties.proxy.baseUrl);

    bind.text("halyard.identity.file", properties.identity.file);

    auto& files = properties.files;
    bind.text("halyard.files.rib-in-path", files.ribInPath);
    bind.text("halyard.files.loc-rib-path", files.locRibPath);
    bind.text("halyard.files.bmp-collector-path", files.bmpCollectorPath);
    bind.text("halyard.files.state-dir", files.stateDir);

    auto& bird = properties.bird;
    bind.text("halyard.bird.birdc-path", bird.birdcPath);
    bind.text("halyard.bird.socket-path", bird.socketPath);
    bind.text("halyard.bird.lg-socket-path", bird.lgSocketPath);
    bind.boolean("halyard.bird.lg-enabled", bird.lgEnabled);

    auto& supervisor = properties.supervisor;
    bind.initSystem("halyard.supervisor.type", supervisor.type);
    bind.text("halyard.supervisor.bird-service-name", supervisor.birdServiceName);
    bind.text("halyard.supervisor.bird-lg-service-name", supervisor.birdLgServiceName);
    bind.text("halyard.supervisor.bmp-collector-service-name", supervisor.bmpCollectorServiceName);
    bind.duration("halyard.supervisor.restart-grace-period", supervisor.restartGracePeriod);

    auto& syslog = properties.syslog;
    bind.text("halyard.syslog.host", syslog.host);
    bind.int32("halyard.syslog.port", syslog.port);
    bind.text("halyard.syslog.facility", syslog.facility);
    bind.text("halyard.syslog.app-name", syslog.appName);

    return properties;
}

}  // namespace halyard::config
