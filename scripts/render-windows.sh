#!/usr/bin/env bash
# Renders every dialog and control of the programs' shared Qt layer,
# Tabmend's window and dialogs, and zazo's login page, every page of an
# employee and of an administrator, every dialog on the way and the windows
# of its pages (export pop-up, print, mail and backup dialogs, report
# designer, service console, about box, start-up dialogs) at the fixed date
# 15 March 2024, to PNG files in the folder given as argument (created when
# missing), without a display. Builds only the three render programs in
# the optimised build/ of scripts/build.sh (configured the same way, so that
# build is reused) and runs them on Qt's offscreen platform. Fails when a
# program fails or an expected picture is missing. JOBS sets the build's
# parallel jobs.
set -euo pipefail
if [ "$#" -ne 1 ]; then
  echo "usage: $0 <folder>" >&2
  exit 2
fi
out="$(realpath -m "$1")"
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEDRIX_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$jobs" --target render_windows render_tabmend render_zazo
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
build/tools/render/render_windows "$out"
build/tools/render/render_tabmend "$out"
build/tools/render/render_zazo "$out"
missing=0
for name in \
    tabmend_main tabmend_main_running \
    zazo_login zazo_employee_zeiten zazo_employee_jahresplan zazo_employee_drucken \
    zazo_admin_zeiten zazo_admin_jahresplan zazo_admin_drucken zazo_admin_mitarbeiter zazo_admin_modelle \
    zazo_admin_optionen zazo_admin_mitarbeiterliste \
    zazo_dialog_login_failed zazo_dialog_password_offer zazo_dialog_neuer_jahrgang zazo_dialog_tag_bezeichnung \
    zazo_dialog_ruecksetzen zazo_dialog_abwesenheit_ruecksetzen zazo_dialog_unvollstaendige_eingabe \
    zazo_dialog_heute_fehler zazo_dialog_konsole_fehler zazo_dialog_passwort_aendern \
    zazo_employees_page zazo_models_page zazo_options_page zazo_employee_header zazo_employee_switch \
    zazo_pick_list_dialog zazo_password_dialog zazo_print_page zazo_mail_dialog zazo_report_designer \
    zazo_backup_dialog zazo_backup_dialog_restore zazo_console zazo_console_grid zazo_console_reference \
    zazo_visible_fields zazo_about_box zazo_export_popup zazo_year_controls zazo_startup_no_system_table \
    zazo_startup_find_system_table; do
  if [ ! -s "$out/$name.png" ]; then
    echo "missing: $out/$name.png" >&2
    missing=1
  fi
done
exit "$missing"
