# Values the catalogue's texts name through setting markers ({HOST},
# {EXAMPLE_HOST}, ...): build settings, the same in every locale except the
# maker's seat country, which each language writes in its own words.
#
# The download site the update check reads "/releases/latest.json" and its
# signature file from (an https address). The catalogue's {HOST} is its host
# name, read from this one setting, so that the texts that name the site
# (where the check reads, and the failure to reach it) name the host the
# check tries.
set(QM_RELEASE_DOWNLOAD_SITE "https://downloads.quillmoor.net" CACHE STRING
    "https address of the download site that holds the release manifest (its host is the {HOST} of the catalogue)")
if(NOT QM_RELEASE_DOWNLOAD_SITE MATCHES "^https://(\\[[0-9A-Fa-f:.]+\\]|[^][/:?#@]+)(:[0-9]+)?(/.*)?$")
  message(FATAL_ERROR "QM_RELEASE_DOWNLOAD_SITE must be an https address, not \"${QM_RELEASE_DOWNLOAD_SITE}\"")
endif()
# Earlier build folders kept the host as a setting of its own, which could
# name another host than the one the check tries.
unset(QM_RELEASE_HOST CACHE)
set(QM_RELEASE_HOST "${CMAKE_MATCH_1}")
# The block explorer the whole program asks (scheme and host; its API is
# below "/v1/bsv/<network>"), read by app/services/block_explorer_host.cc.
# The catalogue's {EXPLORER} names it, from this one setting, so that the
# texts that name the explorer name the one the program asks: WhatsOnChain
# for its host, else the host written here.
set(QM_BLOCK_EXPLORER_HOST "https://api.whatsonchain.com" CACHE STRING
    "Scheme and host of the block explorer's API (named by the catalogue's {EXPLORER})")
if(NOT QM_BLOCK_EXPLORER_HOST MATCHES "^https?://[^/\"\\ ][^\"\\ ]*$")
  message(FATAL_ERROR "QM_BLOCK_EXPLORER_HOST must start with http:// or https:// and hold no quote, "
                      "backslash or space: ${QM_BLOCK_EXPLORER_HOST}")
endif()
set(QM_L10N_EXAMPLE_HOST "mailbox.example.com" CACHE STRING
    "Example https host that the mailbox host field shows ({EXAMPLE_HOST})")
set(QM_L10N_EXAMPLE_IPV4 "192.0.2.10" CACHE STRING
    "Example IPv4 address of the node settings' format hint ({EXAMPLE_IPV4})")
set(QM_L10N_SAMPLE_DOMAIN "shop.example" CACHE STRING
    "Sample domain name of the web-site fields ({SAMPLE_DOMAIN})")
set(QM_L10N_LEGAL_FORM "Ltd" CACHE STRING
    "The maker's legal form, in Latin letters ({LEGAL_FORM})")
set(QM_L10N_SEAT_COUNTRY "en=United Kingdom" CACHE STRING
    "The country of the maker's registered seat per language, as language=name entries separated by ';' ({SEAT_COUNTRY}); a language without an entry takes the English one")
