# file_time(VARIABLE): the time, in seconds since 1970, that the files written by
# the build carry: SOURCE_DATE_EPOCH when it is set, otherwise GUGUDAN_RELEASE_TIME.
function(file_time variable)
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(${variable} ${GUGUDAN_RELEASE_TIME} PARENT_SCOPE)
  elseif("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(${variable} $ENV{SOURCE_DATE_EPOCH} PARENT_SCOPE)
  else()
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '$ENV{SOURCE_DATE_EPOCH}'")
  endif()
endfunction()

# utc_timestamp(VARIABLE EPOCH FORMAT): EPOCH written in UTC by string(TIMESTAMP),
# which takes the time it writes from SOURCE_DATE_EPOCH when that is set.
function(utc_timestamp variable epoch format)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP text "${format}" UTC)
  if(DEFINED saved)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# changelog_date(VARIABLE EPOCH): EPOCH as a Debian changelog's trailer writes it,
# "Tue, 15 Dec 2026 12:00:00 +0000". The day and month names are English whatever
# the locale, so they are looked up here rather than left to strftime's %a and %b.
function(changelog_date variable epoch)
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  utc_timestamp(weekday ${epoch} "%w")
  utc_timestamp(month ${epoch} "%m")
  list(GET weekdays ${weekday} weekday_name)
  math(EXPR month_index "${month} - 1")
  list(GET months ${month_index} month_name)
  utc_timestamp(date ${epoch} "${weekday_name}, %d ${month_name} %Y %H:%M:%S +0000")
  set(${variable} "${date}" PARENT_SCOPE)
endfunction()
