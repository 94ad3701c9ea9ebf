@echo off
rem Installs the Velmo ZEL4 Sidecar on this PC as a Windows service with the
rem given API key, asking for administrator rights when it lacks them.
rem   setup.bat <api key>     or without a key: it asks for one
rem No text from outside (the key, this folder's name) is ever expanded where
rem the command interpreter would read it as commands: the key is checked by
rem a child interpreter that expands it only after reading its command, and
rem this file's own path reaches PowerShell through the environment, so a
rem folder named with an apostrophe or Turkish letters works.
setlocal EnableExtensions DisableDelayedExpansion
cd /d "%~dp0"

set "KEY=%~1"
if not defined KEY set /p "KEY=API key: "
if not defined KEY (
  echo No API key given: nothing was installed.
  goto :done
)
rem Only characters that no shell reads as its own are let through.
cmd /d /v:on /c "echo(!KEY!" | findstr /r /x /c:"[0-9A-Za-z._~+/=-]*" >nul
if errorlevel 1 (
  echo The API key may hold only letters, digits and . _ ~ + / = -
  set "RESULT=1"
  goto :done
)

net session >nul 2>&1
if errorlevel 1 (
  echo Asking for administrator rights...
  set "VELMO_SETUP_BAT=%~f0"
  powershell -NoProfile -ExecutionPolicy Bypass -Command "$p = Start-Process -FilePath $env:VELMO_SETUP_BAT -ArgumentList $env:KEY,'/elevated' -Verb RunAs -Wait -PassThru; exit $p.ExitCode"
  exit /b
)

"%~dp0velmo-zel4-sidecar.exe" setup --api-key "%KEY%"
set "RESULT=%errorlevel%"
if "%RESULT%"=="0" (
  echo The sidecar is installed and running: open http://localhost:9092/ on this PC.
) else (
  echo Setup failed with code %RESULT%: see velmo-zel4-sidecar.log in this folder.
)

:done
if /i "%~2"=="/elevated" pause
if not defined RESULT set "RESULT=1"
exit /b %RESULT%
