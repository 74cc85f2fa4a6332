// Table-driven checksums of the packet format.
//
// Crc16: CRC-16/ARC (reflected, polynomial 0xA001, register starting at 0, no
// final inversion): the checksum of an entry's unpacked text.
// Crc32: the reflected CRC-32 (polynomial 0xEDB88320) without initial or final
// inversion of its own: the caller starts the register at 0xFFFFFFFF and keeps
// the register after the last byte as the value (the snippet CRC-32).
//
// Both continue a running register, so a text can be fed in blocks:
//   uint16_t crc = 0; crc = Crc16(crc, a, na); crc = Crc16(crc, b, nb);
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelp {

uint16_t Crc16(uint16_t crc, const uint8_t* data, size_t n);
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t n);

}  // namespace kelp
