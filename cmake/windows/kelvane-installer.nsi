; The Windows installer of Kelvane (NSIS). It puts the plug-in into an installed 64-bit OBS Studio
; in the host's own layout, obs-plugins\64bit for the DLLs and data\obs-plugins\kelvane for the
; font, the effect and the licences, and registers an uninstaller (Add or Remove Programs) that
; takes exactly those files away again.
;
;   makensis -NOCD -DVERSION=<x.y.z> -DFILES=<kelvane-files.nsh> -DOUTFILE=<setup.exe> <this file>
;
; The file lists come from the staged install (cmake/kelvane_windows_package.cmake).
;
; The host's folder: the one named by /D=, else the one OBS Studio's own installer recorded
; (HKLM\SOFTWARE\OBS Studio, default value), else $PROGRAMFILES64\obs-studio. Setup and the
; uninstaller refuse while obs64.exe runs (it holds kelvane.dll open); setup refuses a folder
; without bin\64bit\obs64.exe. Exit codes, of a silent run (/S) too: 0 done, 1 cancelled,
; 3 OBS Studio not installed in that folder, 4 OBS Studio running.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include LogicLib.nsh
!include x64.nsh
!include "${FILES}"

!define HOST_KEY "SOFTWARE\OBS Studio"
!define HOST_PROGRAM "bin\64bit\obs64.exe"
!define HOST_PROCESS "obs64.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvane"
!define UNINSTALLER "Uninstall.exe"
!define EXIT_HOST_MISSING 3
!define EXIT_HOST_RUNNING 4

Name "Kelvane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\obs-studio"
BrandingText "Kelvane ${VERSION}"
ShowInstDetails show
ShowUninstDetails show
DirText "Setup installs Kelvane ${VERSION}, the OBS Studio source that publishes frame numbers \
over LSL, into the OBS Studio folder below (${MODULE_FOLDER} and ${DATA_FOLDER})." \
    "OBS Studio folder"

; The uninstaller's view of the host's folder (the installer's is $INSTDIR).
Var host_folder

Page directory "" "" leave_directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; $0 = 1 while a process named obs64.exe runs, else 0: a walk over Windows' process snapshot.
; PROCESSENTRY32W on x64: dwSize, cntUsage, th32ProcessID, padding, th32DefaultHeapID,
; th32ModuleID, cntThreads, th32ParentProcessID, pcPriClassBase, dwFlags, szExeFile[260],
; padding: 568 bytes.
!macro define_host_running prefix
  Function ${prefix}host_running
    Push $1
    Push $2
    Push $3
    Push $4
    StrCpy $0 0
    System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .r1'
    ${If} $1 P<> -1
      System::Call '*(i 568, i, i, i, l, i, i, i, i, i, &w260, i) p .r2'
      System::Call 'kernel32::Process32FirstW(p r1, p r2) i .r4'
      ${DoWhile} $4 <> 0
        System::Call '*$2(i, i, i, i, l, i, i, i, i, i, &w260 .r3)'
        ${If} $3 == "${HOST_PROCESS}"
          StrCpy $0 1
          ${ExitDo}
        ${EndIf}
        System::Call 'kernel32::Process32NextW(p r1, p r2) i .r4'
      ${Loop}
      System::Free $2
      System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
    Pop $4
    Pop $3
    Pop $2
    Pop $1
  FunctionEnd

  Function ${prefix}refuse_while_host_runs
    Call ${prefix}host_running
    ${If} $0 = 1
      MessageBox MB_OK|MB_ICONSTOP "OBS Studio is running. Quit OBS Studio, then run this \
again." /SD IDOK
      SetErrorLevel ${EXIT_HOST_RUNNING}
      Quit
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro define_host_running ""
!insertmacro define_host_running "un."

!define HOST_MISSING_TEXT "OBS Studio (64-bit) is not installed in $INSTDIR: there is no \
${HOST_PROGRAM}. Install OBS Studio first, or choose the folder it is installed in."

Function refuse_without_host
  ${IfNot} ${FileExists} "$INSTDIR\${HOST_PROGRAM}"
    MessageBox MB_OK|MB_ICONSTOP "${HOST_MISSING_TEXT}" /SD IDOK
    SetErrorLevel ${EXIT_HOST_MISSING}
    Quit
  ${EndIf}
FunctionEnd

Function .onInit
  SetRegView 64
  ; A folder given with /D= stands; otherwise the one OBS Studio's installer recorded, when the
  ; host is still there.
  ${If} $INSTDIR == "$PROGRAMFILES64\obs-studio"
    ReadRegStr $0 HKLM "${HOST_KEY}" ""
    ${If} $0 != ""
    ${AndIf} ${FileExists} "$0\${HOST_PROGRAM}"
      StrCpy $INSTDIR $0
    ${EndIf}
  ${EndIf}
  Call refuse_while_host_runs
  ; Without pages the folder is final now; with them the directory page checks the choice.
  ${If} ${Silent}
    Call refuse_without_host
  ${EndIf}
FunctionEnd

Function leave_directory
  ${IfNot} ${FileExists} "$INSTDIR\${HOST_PROGRAM}"
    MessageBox MB_OK|MB_ICONEXCLAMATION "${HOST_MISSING_TEXT}"
    Abort
  ${EndIf}
FunctionEnd

Section "Kelvane"
  SetRegView 64
  ; OBS Studio may have been started while the pages were shown.
  Call refuse_while_host_runs
  Call refuse_without_host
  !insertmacro install_files
  WriteUninstaller "$INSTDIR\${DATA_FOLDER}\${UNINSTALLER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Kelvane ${VERSION} for OBS Studio"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Kelvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" \
      '"$INSTDIR\${DATA_FOLDER}\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" \
      '"$INSTDIR\${DATA_FOLDER}\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${INSTALLED_KILOBYTES}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
  Call un.refuse_while_host_runs
  ; The uninstaller lives in the plug-in's data folder, three levels below the host's folder.
  GetFullPathName $host_folder "$INSTDIR\..\..\.."
FunctionEnd

Section "Uninstall"
  SetRegView 64
  !insertmacro remove_files
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: a file someone else put there stays, and so does its folder.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
