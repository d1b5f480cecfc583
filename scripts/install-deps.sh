#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and the machine lacks.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev llvm
  # libraries
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev sqlite3 nlohmann-json3-dev
  zlib1g-dev libmbedtls-dev librapidxml-dev libminizip-dev
  # net-snmp's agent library (the SNMP service stand-in's AgentX sub-agent)
  libsnmp-dev
  # the time zone database (the simulated host's local time)
  tzdata
  # real peers used by the tests
  snmpd snmp snmptrapd dmidecode zip unzip openssl procps
  # decoders of the storage models' SCSI answers (the SAS discovery's real peers)
  sg3-utils
  # decodes the SATA disk models' IDENTIFY data (the IDE library's real peer)
  hdparm
  # the MIB-II and host-resources syntax check (compiled standard MIBs, run by Debian's python3)
  python3-pysnmp4 python3-pysnmp4-mibs
  # xmllint: the XPath and well-formedness peer of libqvsrv's XML wrappers and discovery files
  libxml2-utils
  # the CRC-32 peer of libqvsrv's CRC32
  python3-crcmod
  # the simulator's channel security (OpenSSL's libcrypto) and its AES-GCM peer
  libssl-dev python3-cryptography
  # serves the simulator's MIB file as a real SNMP agent (its MIB file test)
  snmpsim
  # reads the version resources of the sample's images and the fixtures (the version reader's peer)
  python3-pefile
  # generators of the machine description's blobs (standard library only)
  python3
  # the compiler cache that test.sh and CI use
  ccache
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
