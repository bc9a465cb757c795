# shellcheck shell=bash
# Checks of installed desktop files, sourced by install_check.sh and package_check.sh; each
# takes the root the files were installed under (its usr/ or prefix folder) and fails loudly.

# Every file below PREFIX, relative to it, against the list the install must give; LIBDIR is
# the build's CMAKE_INSTALL_LIBDIR.
check_file_list() {  # PREFIX LIBDIR
  local expected actual
  expected=$(sort <<LIST
bin/splicor
bin/splicor-cli
$2/splicor/splicor-media.so
$2/splicor/splicor-plot.so
share/applications/splicor.desktop
share/bash-completion/completions/splicor-cli
share/fish/vendor_completions.d/splicor-cli.fish
share/zsh/vendor-completions/_splicor-cli
share/doc/splicor/LICENSE
share/doc/splicor/Splicor.html
share/doc/splicor/copyright
share/icons/hicolor/256x256/apps/splicor.png
share/icons/hicolor/48x48/apps/splicor.png
share/icons/hicolor/scalable/apps/splicor.svg
share/man/man1/splicor-cli.1.gz
share/man/man1/splicor.1.gz
share/metainfo/org.example.splicor.metainfo.xml
LIST
)
  actual=$(cd "$1" && find . -type f | sed 's|^\./||' | sort)
  if [ "$actual" != "$expected" ]; then
    echo "installed files differ from the list:"
    diff <(echo "$expected") <(echo "$actual") || true
    return 1
  fi
  echo "all $(wc -l <<<"$actual") files installed"
}

check_icons() {  # PREFIX
  local size got
  for size in 48 256; do
    got=$(identify -format '%wx%h' "$1/share/icons/hicolor/${size}x${size}/apps/splicor.png")
    [ "$got" = "${size}x${size}" ] || { echo "the ${size}-pixel icon is $got"; return 1; }
  done
  echo "icons at 48 and 256 pixels"
}

check_metadata() {  # PREFIX (a folder named usr, for the tree check)
  desktop-file-validate "$1/share/applications/splicor.desktop"
  appstreamcli validate --no-net --pedantic "$1/share/metainfo/org.example.splicor.metainfo.xml"
  appstreamcli validate-tree --no-net --pedantic "$1/.."
  # The names each file gives lead to installed files (the validators do not look).
  local entry="$1/share/applications/splicor.desktop" name
  name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$1/bin/$name" ] || { echo "Exec=$name is not installed"; return 1; }
  name=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$1/share/icons/hicolor/scalable/apps/$name.svg" ] || { echo "Icon=$name is not installed"; return 1; }
  name=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' \
           "$1/share/metainfo/org.example.splicor.metainfo.xml")
  [ -f "$1/share/applications/$name" ] || { echo "the metadata launches '$name', not installed"; return 1; }
  echo "desktop entry and AppStream metadata valid"
}

# groff's warnings, also those man reports for the terminal it formats for, fail the check.
check_man_pages() {  # PREFIX
  local page warnings
  for page in "$1"/share/man/man1/*.1.gz; do
    warnings=$( { zcat "$page" | groff -ww -man -z 2>&1 >/dev/null
                  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null; } )
    [ -z "$warnings" ] || { echo "$page:"; echo "$warnings"; return 1; }
  done
  echo "man pages without warnings"
}

# The man page and the bash completion name every option that splicor-cli --help lists.
check_options_described() {  # PREFIX
  local options option page completion
  options=$("$1/bin/splicor-cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
  [ -n "$options" ] || { echo "splicor-cli --help lists no options"; return 1; }
  page=$(zcat "$1/share/man/man1/splicor-cli.1.gz" | sed 's/\\-/-/g')
  completion=$(bash -c 'source "$1"; COMP_WORDS=(splicor-cli --); COMP_CWORD=1; _splicor_cli
                        printf "%s\n" "${COMPREPLY[@]}"' _ "$1/share/bash-completion/completions/splicor-cli")
  for option in $options; do
    grep -qE -- "^\.B[IR]? (.* )?\"?${option}([ \"]|\$)" <<<"$page" ||
      { echo "the man page does not describe $option"; return 1; }
    grep -qx -- "$option" <<<"$completion" || { echo "bash completion does not offer $option"; return 1; }
    grep -qE -- "(^|[ '{,)])${option}[=[,}]" "$1/share/zsh/vendor-completions/_splicor-cli" ||
      { echo "zsh completion does not offer $option"; return 1; }
    grep -qE -- "-l ${option#--}( |\$)" "$1/share/fish/vendor_completions.d/splicor-cli.fish" ||
      { echo "fish completion does not offer $option"; return 1; }
  done
  echo "man page and completions name every option:" $options
}

# The bash completion offers folders and the files the readers take, in any letter case, also
# where the user's shell has extglob off (bash's default outside bash-completion).
check_file_completion() {  # PREFIX
  local dir offered
  dir=$(mktemp -d)
  mkdir "$dir/sub dir"
  touch "$dir/a.avi" "$dir/B.MKV" "$dir/Film.Mp4" "$dir/d.log" "$dir/notes.txt"
  offered=$(cd "$dir" && bash --norc -c 'shopt -u extglob; source "$1"; COMP_WORDS=(splicor-cli "")
                          COMP_CWORD=1; _splicor_cli; printf "%s\n" "${COMPREPLY[@]}" | sort' \
                          _ "$1/share/bash-completion/completions/splicor-cli")
  rm -rf "$dir"
  [ "$offered" = "$(printf '%s\n' B.MKV Film.Mp4 a.avi d.log 'sub dir' | sort)" ] ||
    { echo "bash completion offers: $offered"; return 1; }
  echo "bash completion offers the movies, logs and folders without extglob"
}

# The build's CMAKE_INSTALL_LIBDIR, for check_file_list.
install_libdir() {  # BUILD_DIR
  sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$1/CMakeCache.txt"
}

# The installed splicor-cli finds its media module: key frames of a small AVI that ffmpeg writes.
check_media_module() {  # PREFIX
  local clip json
  clip=$(mktemp -d)
  ffmpeg -v error -nostdin -f lavfi -i testsrc=size=64x48:rate=25 -t 2 -c:v mpeg4 -g 25 \
    "$clip/clip.avi"
  json=$("$1/bin/splicor-cli" --json --key-frames "$clip/clip.avi" | tr -d ' \n') ||
    { rm -rf "$clip"; echo "the installed splicor-cli cannot plan on key frames"; return 1; }
  rm -rf "$clip"
  grep -q '"key_frames_known":true' <<<"$json" ||
    { echo "no key frames from the installed media module: $json"; return 1; }
  echo "the media module loads"
}

# The installed splicor-cli finds the installed plot module for --plot.
check_plot_module() {  # PREFIX LOG
  local dir
  dir=$(mktemp -d)
  "$1/bin/splicor-cli" --plot "$dir/chart.svg" "$2" >/dev/null ||
    { rm -rf "$dir"; echo "the installed splicor-cli cannot write a chart"; return 1; }
  grep -q '<svg' "$dir/chart.svg" || { rm -rf "$dir"; echo "the chart is no SVG"; return 1; }
  rm -rf "$dir"
  echo "the plot module loads"
}

# A plan of the sample log from the installed command-line program.
check_plan() {  # PREFIX LOG
  local json
  json=$("$1/bin/splicor-cli" --json "$2" | tr -d ' \n')
  grep -q '"frame_count":135000' <<<"$json" && grep -q '"cuts":\[[0-9]' <<<"$json" ||
    { echo "no plan from the installed splicor-cli: $json"; return 1; }
  echo "plan of the sample log: $(grep -o '"cuts":\[[^]]*\]' <<<"$json")"
}
