# kv_embed_program_version(<target> DESCRIPTION <text>)
# Embeds the version record of one of the project's programs (see
# kv_embed_version): the project's version and every text the about box
# shows, the same for each program but its description. The web address
# (PrivateBuild) and the mail address (SpecialBuild) open with a click in the
# about box, so they carry their scheme.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/KvVersion.cmake)

set(KV_COMPANY_NAME "VELTRA")
set(KV_PRODUCT_NAME "Extract KVOODB Data")
set(KV_COPYRIGHT "Copyright (C) 2026 VELTRA")
set(KV_TRADEMARKS "KVOODB is a trademark of VELTRA")
set(KV_COMMENTS "Detector archives to CSV files")
set(KV_SUPPORT_WEB "https://www.veltra.example/support/kvoodb")
set(KV_SUPPORT_MAIL "mailto:support@veltra.example")

function(kv_embed_program_version target)
  cmake_parse_arguments(P "" "DESCRIPTION" "" ${ARGN})
  if(NOT P_DESCRIPTION)
    set(P_DESCRIPTION "${KV_PRODUCT_NAME}")
  endif()
  kv_embed_version(${target}
    COMPANY "${KV_COMPANY_NAME}"
    PRODUCT "${KV_PRODUCT_NAME}"
    VERSION ${PROJECT_VERSION}
    DESCRIPTION "${P_DESCRIPTION}"
    COPYRIGHT "${KV_COPYRIGHT}"
    TRADEMARKS "${KV_TRADEMARKS}"
    COMMENTS "${KV_COMMENTS}"
    PRIVATE_BUILD "${KV_SUPPORT_WEB}"
    SPECIAL_BUILD "${KV_SUPPORT_MAIL}")
endfunction()
