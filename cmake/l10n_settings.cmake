# Values the catalogue's texts name through setting markers ({HOST},
# {EXAMPLE_HOST}, ...): build settings, the same in every locale except the
# maker's seat country, which each language writes in its own words. The
# update check reads its release site from QM_RELEASE_HOST too, so the text
# and the check always name the same host.
set(QM_RELEASE_HOST "releases.quillmoor.example" CACHE STRING
    "Host name of the release site the update check reads (the {HOST} of the catalogue)")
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
