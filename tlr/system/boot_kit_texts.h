// The boot-media kit's maker and product texts, published as columns 7, 8 and 11 of its row.
#pragma once

inline constexpr char kBootKitManufacturer[] = "Tornel Systems";
inline constexpr char kBootKitProductName[] = "Tornel Dual SD Boot Module";
inline constexpr char kBootKitPartNumber[] = "TBM-2SD-0100";
