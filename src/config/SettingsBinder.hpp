// Fills the settings object from the setting sources, once, at start-up.
#pragma once

#include "config/CollectorConfigurationProperties.hpp"
#include "config/SettingSources.hpp"

namespace halyard::config {

class SettingsBinder {
public:
    // Starts from every default and looks up each field's key (relaxed, references replaced);
    // a key that no source has keeps the default. Text fields take the text as given, the empty
    // text included; for the other types only the empty text keeps the default (white space
    // is converted like any other text). Keys under
    // `halyard` that name no field are ignored. Throws BindingError, naming the key and the
    // rejected value, for a value that does not convert.
    static CollectorConfigurationProperties bindProperties(const SettingSources& sources);
};

}  // namespace halyard::config
