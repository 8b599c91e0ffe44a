#!/usr/bin/env bash
# Installs a build the two ways a user does and checks what lands where.
#   install_test.sh tree BUILD VERSION WITH_LAB [PYTHON MODULE]     cmake --install into a DESTDIR
#   install_test.sh package BUILD VERSION WITH_LAB [PYTHON MODULE]  cpack -G DEB, then dpkg-deb
# WITH_LAB is 1 when the build has coordgame-lab; PYTHON and MODULE, when the
# build has the Python module, are its interpreter and the module's file name.
set -euo pipefail

mode=$1 build=$2 version=$3 with_lab=$4 python=${5:-} module=${6:-}

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'fail "line $LINENO: \"$BASH_COMMAND\" failed"' ERR

# Every file an install puts under its prefix, sorted.
expected_files() {
  {
    printf '%s\n' \
      bin/coordgame \
      bin/coordgame-batch \
      share/applications/coordgame.desktop \
      share/doc/coordgame/CHANGELOG.md \
      share/doc/coordgame/LICENSE \
      share/doc/coordgame/README.md \
      share/doc/coordgame/copyright \
      share/icons/hicolor/32x32/apps/coordgame.png \
      share/icons/hicolor/scalable/apps/coordgame.svg \
      share/man/man1/coordgame-batch.1.gz
    if [ "$with_lab" = 1 ]; then
      printf '%s\n' bin/coordgame-lab share/applications/coordgame-lab.desktop
    fi
    # Debian's folder for packaged modules, also under a prefix the
    # interpreter does not search.
    if [ -n "$module" ]; then
      printf '%s\n' "lib/python3/dist-packages/$module"
    fi
  } | LC_ALL=C sort
}

# same_list WHAT EXPECTED ACTUAL: the two lists match, or the difference shows.
same_list() {
  if ! diff -u --label expected --label installed "$2" "$3" >"$work/diff"; then
    cat "$work/diff" >&2
    fail "$1 differs from the expected list (+ unexpected, - missing)"
  fi
}

# Long options (--name) in a text, one a line.
long_options() {
  grep -oE -- '--[a-z][a-z0-9-]*[a-z0-9]' | LC_ALL=C sort -u
}

check_tree() {
  local root=$work/root prefix=/opt/coordgame-test
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }

  # Everything under DESTDIR + prefix, nothing beside it.
  expected_files | sed "s|^|${prefix#/}/|" >"$work/expected"
  (cd "$root" && find . -type f -o -type l) | sed 's|^\./||' | LC_ALL=C sort >"$work/actual"
  same_list "the installed tree" "$work/expected" "$work/actual"

  local p=$root$prefix program
  for program in "$p"/bin/*; do
    [ -x "$program" ] || fail "${program#"$root"} is not executable"
  done
  local shown
  shown=$("$p/bin/coordgame-batch" --version)
  [ "$shown" = "coordgame-batch $version" ] ||
    fail "installed coordgame-batch --version says '$shown', not 'coordgame-batch $version'"
  if [ -n "$module" ]; then
    shown=$(cd "$work" && PYTHONPATH=$p/lib/python3/dist-packages "$python" -c \
      'import coordgame; print(coordgame.__file__, coordgame.__version__)')
    [ "$shown" = "$p/lib/python3/dist-packages/$module $version" ] ||
      fail "the installed Python module says '$shown', not '$p/lib/python3/dist-packages/$module $version'"
  fi

  # Menu entries: valid without so much as a hint, starting a program that is
  # installed beside them, with an icon of the name that is installed.
  local entry out
  for entry in "$p"/share/applications/*.desktop; do
    out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate rejects ${entry##*/}: $out"
    [ -z "$out" ] || fail "desktop-file-validate has remarks on ${entry##*/}: $out"
    program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    [ -x "$p/bin/$program" ] || fail "${entry##*/} starts '$program', which is not installed"
    grep -qx 'Icon=coordgame' "$entry" || fail "${entry##*/} does not show the coordgame icon"
  done
  if [ "$with_lab" = 1 ]; then
    grep -qx 'Exec=coordgame-lab %f' "$p/share/applications/coordgame-lab.desktop" ||
      fail "coordgame-lab.desktop does not hand the lab the file it opens (Exec=coordgame-lab %f)"
    grep -q '^MimeType=.*application/json;' "$p/share/applications/coordgame-lab.desktop" ||
      fail "coordgame-lab.desktop does not open JSON parameter files"
  fi

  # The manual page renders without a warning and carries the version.
  local page=$p/share/man/man1/coordgame-batch.1.gz
  MANWIDTH=80 MANPAGER=cat man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err" ||
    { cat "$work/man.err" >&2; fail "man -l cannot render coordgame-batch.1.gz"; }
  [ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man warns on coordgame-batch.1.gz"; }
  grep -q '^NAME' "$work/man.txt" && grep -q 'coordgame-batch - ' "$work/man.txt" ||
    fail "the manual page has no NAME line for coordgame-batch"
  grep -q "coordgame $version" "$work/man.txt" || fail "the manual page does not show version $version"

  # The page and --help name the same options: every option --help lists is
  # documented, and the page names none the program does not have. Read from
  # the page's source, where no line break splits an option.
  "$p/bin/coordgame-batch" --help >"$work/help.txt"
  grep -E '^  +-' "$work/help.txt" | sed -E 's/^ +//; s/ {2,}.*//' | long_options >"$work/help.options"
  [ -s "$work/help.options" ] || fail "found no options in coordgame-batch --help"
  gzip -dc "$page" | sed 's/\\-/-/g' | long_options >"$work/page.options"
  local option
  while read -r option; do
    grep -qx -- "$option" "$work/page.options" ||
      fail "coordgame-batch --help lists $option, but the manual page (packaging/coordgame-batch.1.in) does not document it"
  done <"$work/help.options"
  long_options <"$work/help.txt" >"$work/help.all"
  while read -r option; do
    grep -qx -- "$option" "$work/help.all" ||
      fail "the manual page documents $option, which coordgame-batch --help does not know"
  done <"$work/page.options"
}

check_package() {
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
  local deb=$work/out/coordgame_${version}_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || { ls "$work/out" >&2; fail "cpack made no ${deb##*/}"; }

  local field
  field() { dpkg-deb -f "$deb" "$1"; }
  dpkg-deb -I "$deb" >"$work/info" || fail "dpkg-deb -I cannot read ${deb##*/}"
  [ "$(field Package)" = coordgame ] || fail "Package is '$(field Package)', not coordgame"
  [ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
  [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
  field Maintainer | grep -qE '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' ||
    fail "Maintainer is '$(field Maintainer)', not 'Name <address>'"
  local description
  description=$(field Description)
  [ "$(printf '%s\n' "$description" | head -n 1)" = "coordination game with Glauber dynamics on a lattice" ] ||
    fail "the package's summary is '$(printf '%s\n' "$description" | head -n 1)'"
  printf '%s\n' "$description" | sed 1d | grep -q 'coordgame-batch' ||
    fail "the package's long description says nothing of its programs: $description"

  # Depends: computed from the programs' libraries, each a package this
  # machine has (the libraries were linked from them), with a lower bound, and
  # none of the tools that only build or test.
  local depends name
  depends=$(field Depends)
  printf '%s\n' "$depends" | sed -E 's/\([^)]*\)//g; s/[|,]/ /g' | tr -s ' ' '\n' | sed '/^$/d' >"$work/depends"
  for name in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins \
    ${module:+python3 python3-numpy python3-pandas}; do
    grep -qxF "$name" "$work/depends" || fail "Depends lacks $name: $depends"
  done
  printf '%s\n' "$depends" | grep -qE '(^|, )libqt6core6[^,]* \(>= ' ||
    fail "Depends gives no version for Qt; were they computed? $depends"
  if printf '%s\n' "$depends" | grep -qiE 'gtest|gmock|benchmark|asan|ubsan|-dev'; then
    fail "Depends names a build or test tool: $depends"
  fi
  while read -r name; do
    dpkg-query -W "$name" >/dev/null 2>&1 || fail "Depends names $name, which is no package here: $depends"
  done <"$work/depends"

  # Besides control and md5sums only postrm, which drops man's formatted
  # copies of the page: no configuration files, nothing run on install.
  dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||; /^$/d' | LC_ALL=C sort >"$work/actual"
  printf '%s\n' control md5sums postrm >"$work/expected"
  same_list "the package's control archive" "$work/expected" "$work/actual"

  # The files are the installed tree's under /usr, owned by root, programs
  # executable and nothing else.
  dpkg-deb -c "$deb" >"$work/contents" || fail "dpkg-deb -c cannot list ${deb##*/}"
  expected_files | sed 's|^|usr/|' >"$work/expected"
  awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$work/contents" | LC_ALL=C sort >"$work/actual"
  same_list "the package's file list" "$work/expected" "$work/actual"
  awk '$2 != "root/root" { print; bad = 1 } END { exit bad }' "$work/contents" >&2 ||
    fail "files in the package not owned by root"
  awk '$1 !~ /^d/ { want = ($6 ~ /^\.\/usr\/bin\//) ? "-rwxr-xr-x" : "-rw-r--r--"
                    if ($1 != want) { print; bad = 1 } } END { exit bad }' "$work/contents" >&2 ||
    fail "files in the package with the wrong mode (programs 755, the rest 644)"
}

case "$mode" in
  tree) check_tree ;;
  package) check_package ;;
  *) fail "unknown mode '$mode'" ;;
esac
