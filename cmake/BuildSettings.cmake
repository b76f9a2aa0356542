# The texts that a build writes into the program: the programmer and
# copyright of the revision record, and the four lines of the help screen's
# contact box.  They are written as bytes, as the console writes everything:
# use code page 437 for letters outside ASCII.
set(VALKR_PROGRAMMER "Valkor ontwikkelteam" CACHE STRING "Programmer shown by /REV")
set(VALKR_COPYRIGHT "(C) 1995-1997 Valkor ontwikkelteam" CACHE STRING
    "Copyright shown by the start banner and /REV")
set(VALKR_CONTACT_NAME "Valkor ontwikkelteam, Nergenshuizen" CACHE STRING
    "Contact name in the help screen's box (at most 52 characters)")
set(VALKR_CONTACT_BBS "099-9999999 (23:00 - 07:00)" CACHE STRING
    "BBS number and calling hours in the help screen's box (at most 42 characters)")
set(VALKR_CONTACT_FIDO "2:9999/999" CACHE STRING
    "FidoNet address in the help screen's box (at most 42 characters)")
set(VALKR_CONTACT_EMAIL "valkor@example.org" CACHE STRING
    "E-mail address in the help screen's box (at most 42 characters)")

# The box is 55 columns wide; a longer text would push its right edge out.
function(valkr_check_box_text variable limit)
  string(LENGTH "${${variable}}" length)
  if(length GREATER ${limit})
    message(FATAL_ERROR "${variable} is ${length} characters long; the help screen's "
                        "contact box holds at most ${limit}: \"${${variable}}\"")
  endif()
endfunction()
valkr_check_box_text(VALKR_CONTACT_NAME 52)
valkr_check_box_text(VALKR_CONTACT_BBS 42)
valkr_check_box_text(VALKR_CONTACT_FIDO 42)
valkr_check_box_text(VALKR_CONTACT_EMAIL 42)

# A C string literal of a setting: backslashes and double quotes escaped.
function(valkr_c_literal variable)
  string(REPLACE "\\" "\\\\" text "${${variable}}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${variable}_LITERAL "\"${text}\"" PARENT_SCOPE)
endfunction()
foreach(setting VALKR_PROGRAMMER VALKR_COPYRIGHT VALKR_CONTACT_NAME VALKR_CONTACT_BBS
                VALKR_CONTACT_FIDO VALKR_CONTACT_EMAIL)
  valkr_c_literal(${setting})
endforeach()

set(VALKR_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/src/driver/build_settings.h.in
               ${VALKR_GENERATED_DIR}/driver/build_settings.h @ONLY)
