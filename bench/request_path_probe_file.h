// The file the request-path probe of the benchmark's sample host writes and the benchmark reads (its
// path in TLR_REQUEST_PATH_PROBE): a 64-bit count of the requests recorded, then two 32-bit nanosecond
// figures per request, from the request's arrival to its Response handed to the channel and to the
// channel's send returned; in this machine's byte order, with room for kMaxSamples requests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace request_path_probe_file {

constexpr std::size_t kCountOffset = 0;  // std::uint64_t
constexpr std::size_t kSamplesOffset = 8;
// The figures of one request, by their index in its pair.
enum class Until : std::size_t { kHandedToChannel = 0, kSent = 1 };
constexpr std::size_t kFiguresPerSample = 2;
constexpr std::size_t kMaxSamples = std::size_t{1} << 22;
constexpr std::size_t kFileSize = kSamplesOffset + kFiguresPerSample * sizeof(std::uint32_t) * kMaxSamples;

}  // namespace request_path_probe_file
