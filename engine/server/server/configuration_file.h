// The configuration file's bytes: the engine version that wrote it (a
// Currency in bytes 0-7), then the body, compressed into one zlib stream at
// level 9 and enciphered with Blowfish-CBC keyed with the MD5 digest of the
// configuration password (zero vector, last part block plain). The format
// has no integrity check of its own: a wrong password shows only as a body
// that does not inflate or does not parse.
//
// Decoding checks every count and length against the bytes left before it
// reads or reserves anything, and a body that ends early or carries bytes
// after its last section is refused.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/server/server/configuration_data.h"
#include "engine/server/wire/wire_cipher.h"
#include "engine/server/wire/wire_format.h"

namespace vedrix {

// Configuration file versions (Currency: version x 10,000).
inline constexpr TEngineVersion kConfigurationVersion = 43100;
inline constexpr TEngineVersion kConfigEncipheredVersion = 40000;   // 4.00: compressed, enciphered body
inline constexpr TEngineVersion kConfigProceduresVersion = 40500;   // above 4.04: procedure section
inline constexpr TEngineVersion kConfigUserLimitVersion = 40900;    // user connection limit
inline constexpr TEngineVersion kConfigDatabaseDescriptionVersion = 42200;
inline constexpr TEngineVersion kConfigProcedureDescriptionVersion = 42300;

// Largest body a reader inflates.
inline constexpr std::size_t kConfigurationBodyLimit = 64u << 20;

// The body of the current generation.
std::vector<std::uint8_t> EncodeConfigurationBody(const TConfigurationData& data);
// A body written by version `version` (4.00 or later). Raises
// EConfigurationFileError when it is damaged.
TConfigurationData DecodeConfigurationBody(std::span<const std::uint8_t> body, TEngineVersion version);

// The whole file of the current generation.
std::vector<std::uint8_t> EncodeConfigurationFile(const TConfigurationData& data, TWireCipher& cipher);
// A whole file. Raises EConfigurationFileError when it is too short,
// cannot be deciphered, inflated or parsed, or is of the unscrambled
// generation before 4.00, which this server does not read.
TConfigurationData DecodeConfigurationFile(std::span<const std::uint8_t> file, TWireCipher& cipher);

// The backup name: the ".scf" extension replaced by ".scb", or ".scb"
// appended when the name has another extension.
std::string ConfigurationBackupName(const std::string& file_name);

}  // namespace vedrix
