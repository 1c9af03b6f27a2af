#include "companion/texts/manager_texts.h"

#include "platform/regional.h"
#include "platform/utf8.h"

#include <array>
#include <cstdlib>

namespace vtc {

namespace {

using namespace std::string_view_literals;

struct ManagerTextRow {
    int row;
    // In the order of kUiLanguages: English, Simplified Chinese, Traditional Chinese, Japanese,
    // German, French, Italian, Korean.
    std::array<std::string_view, kUiLanguageCount> text;
};

// One row per line keeps the table reviewable. Rows 56 to 59 are joined around a version and a
// build number; row 74 ends in three full stops and rows 93, 102 and 104 carry U+2026. French
// puts a no-break space before its colons, semicolons and question marks.
// clang-format off
constexpr std::array<ManagerTextRow, 35> kManagerTexts = {{
    {0, {"Velotrace Manager"sv, "Velotrace 管理器"sv, "Velotrace 管理器"sv, "Velotrace マネージャー"sv, "Velotrace Manager"sv, "Gestionnaire Velotrace"sv, "Gestore Velotrace"sv, "Velotrace 관리자"sv}},
    {2, {"Velotrace Manager · Build "sv, "Velotrace 管理器 · Build "sv, "Velotrace 管理器 · Build "sv, "Velotrace マネージャー · Build "sv, "Velotrace Manager · Build "sv, "Gestionnaire Velotrace · build "sv, "Gestore Velotrace · build "sv, "Velotrace 관리자 · 빌드 "sv}},
    {3, {"After installing or updating, restart DaVinci Resolve so that it loads the new plugin."sv, "安装或更新后，请重新启动 DaVinci Resolve 以加载新插件。"sv, "安裝或更新後，請重新啟動 DaVinci Resolve 以載入新的外掛程式。"sv, "インストールまたは更新の後は、新しいプラグインを読み込むために DaVinci Resolve を再起動してください。"sv, "Starten Sie DaVinci Resolve nach der Installation oder einem Update neu, damit das neue Plug-in geladen wird."sv, "Après l'installation ou une mise à jour, redémarrez DaVinci Resolve pour qu'il charge le nouveau plug-in."sv, "Dopo l'installazione o un aggiornamento, riavvia DaVinci Resolve per caricare il nuovo plug-in."sv, "설치하거나 업데이트한 후에는 새 플러그인을 불러오도록 DaVinci Resolve를 다시 시작하세요."sv}},
    {14, {"Check updates"sv, "检查更新"sv, "檢查更新"sv, "更新を確認"sv, "Nach Updates suchen"sv, "Rechercher des mises à jour"sv, "Verifica aggiornamenti"sv, "업데이트 확인"sv}},
    {19, {"Close"sv, "关闭"sv, "關閉"sv, "閉じる"sv, "Schließen"sv, "Fermer"sv, "Chiudi"sv, "닫기"sv}},
    {55, {"A Windows update is available."sv, "有可用的 Windows 版更新。"sv, "有可用的 Windows 版更新。"sv, "Windows 版のアップデートがあります。"sv, "Ein Windows-Update ist verfügbar."sv, "Une mise à jour Windows est disponible."sv, "È disponibile un aggiornamento per Windows."sv, "Windows 업데이트를 사용할 수 있습니다."sv}},
    {56, {"Windows update available: version "sv, "有可用的 Windows 版更新：版本 "sv, "有可用的 Windows 版更新：版本 "sv, "Windows 版のアップデートがあります：バージョン "sv, "Windows-Update verfügbar: Version "sv, "Mise à jour Windows disponible\u00A0: version "sv, "Aggiornamento per Windows disponibile: versione "sv, "Windows 업데이트 사용 가능: 버전 "sv}},
    {57, {" (Build "sv, "（Build "sv, "（Build "sv, "（Build "sv, " (Build "sv, " (build "sv, " (build "sv, " (빌드 "sv}},
    {58, {")"sv, "）"sv, "）"sv, "）"sv, ")"sv, ")"sv, ")"sv, ")"sv}},
    {59, {". Download and install it from this manager."sv, "。请在此管理器中下载并安装。"sv, "。請在此管理器中下載並安裝。"sv, "。このマネージャーからダウンロードしてインストールできます。"sv, ". Laden Sie es in diesem Manager herunter und installieren Sie es."sv, ". Téléchargez-la et installez-la depuis ce gestionnaire."sv, ". Scaricalo e installalo da questo gestore."sv, ". 이 관리자에서 다운로드하여 설치하세요."sv}},
    {60, {"Windows is up to date."sv, "Windows 版已是最新版本。"sv, "Windows 版已是最新版本。"sv, "Windows 版は最新です。"sv, "Die Windows-Version ist auf dem neuesten Stand."sv, "La version Windows est à jour."sv, "La versione per Windows è aggiornata."sv, "Windows 버전이 최신 상태입니다."sv}},
    {61, {"Windows update feed is not published yet."sv, "Windows 版更新源尚未发布。"sv, "Windows 版更新來源尚未發布。"sv, "Windows 版の更新情報はまだ公開されていません。"sv, "Der Windows-Update-Feed ist noch nicht veröffentlicht."sv, "Le flux de mises à jour Windows n'est pas encore publié."sv, "Il feed degli aggiornamenti per Windows non è ancora pubblicato."sv, "Windows 업데이트 피드가 아직 게시되지 않았습니다."sv}},
    {62, {"The Windows update feed is older than this installation; it was ignored."sv, "Windows 版更新源比当前安装的版本旧，已忽略。"sv, "Windows 版更新來源比目前安裝的版本舊，已略過。"sv, "Windows 版の更新情報がこのインストールより古いため、無視しました。"sv, "Der Windows-Update-Feed ist älter als diese Installation und wurde ignoriert."sv, "Le flux de mises à jour Windows est plus ancien que cette installation\u00A0; il a été ignoré."sv, "Il feed degli aggiornamenti per Windows è più vecchio di questa installazione ed è stato ignorato."sv, "Windows 업데이트 피드가 현재 설치된 버전보다 오래되어 무시했습니다."sv}},
    {63, {"Windows update metadata failed validation."sv, "Windows 版更新元数据未通过验证。"sv, "Windows 版更新中繼資料未通過驗證。"sv, "Windows 版の更新メタデータの検証に失敗しました。"sv, "Die Windows-Update-Metadaten haben die Prüfung nicht bestanden."sv, "Les métadonnées de mise à jour Windows n'ont pas passé la validation."sv, "I metadati dell'aggiornamento per Windows non hanno superato la verifica."sv, "Windows 업데이트 메타데이터 검증에 실패했습니다."sv}},
    {64, {"Could not check Windows updates right now."sv, "暂时无法检查 Windows 版更新。"sv, "目前無法檢查 Windows 版更新。"sv, "現在、Windows 版のアップデートを確認できません。"sv, "Windows-Updates können gerade nicht geprüft werden."sv, "Impossible de vérifier les mises à jour Windows pour le moment."sv, "Al momento non è possibile verificare gli aggiornamenti per Windows."sv, "지금은 Windows 업데이트를 확인할 수 없습니다."sv}},
    {65, {"Could not display Windows update status."sv, "无法显示 Windows 版更新状态。"sv, "無法顯示 Windows 版更新狀態。"sv, "Windows 版のアップデートの状態を表示できません。"sv, "Der Status des Windows-Updates kann nicht angezeigt werden."sv, "Impossible d'afficher l'état de la mise à jour Windows."sv, "Impossibile mostrare lo stato dell'aggiornamento per Windows."sv, "Windows 업데이트 상태를 표시할 수 없습니다."sv}},
    {66, {"What's New"sv, "新功能"sv, "新功能"sv, "新機能"sv, "Neuigkeiten"sv, "Nouveautés"sv, "Novità"sv, "새로운 기능"sv}},
    {67, {"Download and install the manager and plugin update now? The manager will close and reopen. Windows may ask for administrator authorization."sv, "现在下载并安装管理器和插件的更新吗？管理器将关闭并重新打开。Windows 可能会要求管理员授权。"sv, "要立即下載並安裝管理器和外掛程式的更新嗎？管理器將關閉並重新開啟。Windows 可能會要求系統管理員授權。"sv, "マネージャーとプラグインのアップデートを今すぐダウンロードしてインストールしますか？マネージャーはいったん閉じてから再び開きます。Windows から管理者の承認を求められる場合があります。"sv, "Das Update für Manager und Plug-in jetzt herunterladen und installieren? Der Manager wird geschlossen und wieder geöffnet. Windows fragt eventuell nach einer Administratorberechtigung."sv, "Télécharger et installer maintenant la mise à jour du gestionnaire et du plug-in\u00A0? Le gestionnaire va se fermer puis se rouvrir. Windows peut demander une autorisation d'administrateur."sv, "Scaricare e installare ora l'aggiornamento del gestore e del plug-in? Il gestore verrà chiuso e riaperto. Windows potrebbe chiedere l'autorizzazione di un amministratore."sv, "관리자와 플러그인 업데이트를 지금 다운로드하여 설치할까요? 관리자가 닫혔다가 다시 열립니다. Windows에서 관리자 권한 승인을 요청할 수 있습니다."sv}},
    {73, {"Windows update check is unavailable."sv, "无法使用 Windows 版更新检查。"sv, "無法使用 Windows 版更新檢查。"sv, "Windows 版のアップデート確認は利用できません。"sv, "Die Suche nach Windows-Updates ist nicht verfügbar."sv, "La vérification des mises à jour Windows n'est pas disponible."sv, "La verifica degli aggiornamenti per Windows non è disponibile."sv, "Windows 업데이트 확인을 사용할 수 없습니다."sv}},
    {74, {"Checking Windows updates..."sv, "正在检查 Windows 版更新..."sv, "正在檢查 Windows 版更新..."sv, "Windows 版のアップデートを確認しています..."sv, "Windows-Updates werden gesucht..."sv, "Recherche des mises à jour Windows..."sv, "Verifica degli aggiornamenti per Windows..."sv, "Windows 업데이트를 확인하는 중..."sv}},
    {87, {"UPDATES"sv, "更新"sv, "更新"sv, "アップデート"sv, "AKTUALISIERUNGEN"sv, "MISES À JOUR"sv, "AGGIORNAMENTI"sv, "업데이트"sv}},
    {88, {"Updates are checked automatically and quietly every 24 hours."sv, "每 24 小时会在后台自动检查一次更新。"sv, "每 24 小時會在背景自動檢查一次更新。"sv, "アップデートは 24 時間ごとにバックグラウンドで自動的に確認されます。"sv, "Updates werden alle 24 Stunden automatisch im Hintergrund gesucht."sv, "Les mises à jour sont vérifiées automatiquement et discrètement toutes les 24 heures."sv, "Gli aggiornamenti vengono verificati automaticamente in background ogni 24 ore."sv, "업데이트는 24시간마다 자동으로 조용히 확인됩니다."sv}},
    {93, {"Downloading update…"sv, "正在下载更新…"sv, "正在下載更新…"sv, "アップデートをダウンロードしています…"sv, "Update wird heruntergeladen…"sv, "Téléchargement de la mise à jour…"sv, "Download dell'aggiornamento…"sv, "업데이트를 다운로드하는 중…"sv}},
    {94, {"The update could not be downloaded, verified or started. The installed version is unchanged. Check your connection and retry."sv, "无法下载、验证或启动更新。已安装的版本保持不变。请检查网络连接后重试。"sv, "無法下載、驗證或啟動更新。已安裝的版本維持不變。請檢查網路連線後再試一次。"sv, "アップデートをダウンロード、検証、または開始できませんでした。インストール済みのバージョンは変更されていません。接続を確認して、もう一度お試しください。"sv, "Das Update konnte nicht heruntergeladen, geprüft oder gestartet werden. Die installierte Version bleibt unverändert. Prüfen Sie Ihre Verbindung und versuchen Sie es erneut."sv, "La mise à jour n'a pas pu être téléchargée, vérifiée ou lancée. La version installée est inchangée. Vérifiez votre connexion et réessayez."sv, "Non è stato possibile scaricare, verificare o avviare l'aggiornamento. La versione installata non è cambiata. Controlla la connessione e riprova."sv, "업데이트를 다운로드하거나 확인하거나 시작할 수 없습니다. 설치된 버전은 변경되지 않았습니다. 연결을 확인하고 다시 시도하세요."sv}},
    {95, {"Quit DaVinci Resolve before updating. Then check updates again."sv, "更新前请退出 DaVinci Resolve，然后再次检查更新。"sv, "更新前請結束 DaVinci Resolve，然後再次檢查更新。"sv, "アップデートの前に DaVinci Resolve を終了し、もう一度アップデートを確認してください。"sv, "Beenden Sie DaVinci Resolve vor dem Update. Suchen Sie danach erneut nach Updates."sv, "Quittez DaVinci Resolve avant la mise à jour, puis recherchez à nouveau les mises à jour."sv, "Chiudi DaVinci Resolve prima di aggiornare, poi verifica di nuovo gli aggiornamenti."sv, "업데이트하기 전에 DaVinci Resolve를 종료한 다음 업데이트를 다시 확인하세요."sv}},
    {96, {"The update did not complete or was cancelled. Installation status was checked; no automatic retry will run. Reopen the manager and retry when ready."sv, "更新未完成或已被取消。已检查安装状态，不会自动重试。准备好后，请重新打开管理器再试一次。"sv, "更新未完成或已取消。已檢查安裝狀態，不會自動重試。準備好後，請重新開啟管理器再試一次。"sv, "アップデートは完了しなかったか、キャンセルされました。インストール状態は確認済みで、自動での再試行は行われません。準備ができたらマネージャーを開き直して、もう一度お試しください。"sv, "Das Update wurde nicht abgeschlossen oder abgebrochen. Der Installationsstatus wurde geprüft; es gibt keinen automatischen neuen Versuch. Öffnen Sie den Manager erneut und versuchen Sie es noch einmal, wenn Sie bereit sind."sv, "La mise à jour n'a pas abouti ou a été annulée. L'état de l'installation a été vérifié\u00A0; aucune nouvelle tentative automatique n'aura lieu. Rouvrez le gestionnaire et réessayez quand vous serez prêt."sv, "L'aggiornamento non è stato completato o è stato annullato. Lo stato dell'installazione è stato verificato; non verrà eseguito alcun nuovo tentativo automatico. Riapri il gestore e riprova quando sei pronto."sv, "업데이트가 완료되지 않았거나 취소되었습니다. 설치 상태를 확인했으며 자동으로 다시 시도하지 않습니다. 준비가 되면 관리자를 다시 열고 다시 시도하세요."sv}},
    {97, {"Windows Installer is still running or its result is unavailable. Finish or cancel it before reopening the manager. No second installation was started."sv, "Windows Installer 仍在运行，或无法获取其结果。请先完成或取消它，再重新打开管理器。没有启动第二次安装。"sv, "Windows Installer 仍在執行，或無法取得其結果。請先完成或取消它，再重新開啟管理器。沒有啟動第二次安裝。"sv, "Windows インストーラーがまだ実行中か、その結果を取得できません。完了するかキャンセルしてから、マネージャーを開き直してください。2 回目のインストールは開始していません。"sv, "Windows Installer läuft noch oder sein Ergebnis ist nicht verfügbar. Schließen Sie die Installation ab oder brechen Sie sie ab, bevor Sie den Manager erneut öffnen. Es wurde keine zweite Installation gestartet."sv, "Windows Installer est toujours en cours d'exécution ou son résultat n'est pas disponible. Terminez-le ou annulez-le avant de rouvrir le gestionnaire. Aucune seconde installation n'a été lancée."sv, "Windows Installer è ancora in esecuzione o il suo risultato non è disponibile. Completalo o annullalo prima di riaprire il gestore. Non è stata avviata una seconda installazione."sv, "Windows Installer가 아직 실행 중이거나 결과를 확인할 수 없습니다. 관리자를 다시 열기 전에 설치를 완료하거나 취소하세요. 두 번째 설치는 시작하지 않았습니다."sv}},
    {98, {"The manager and plugin update is installed. Restart DaVinci Resolve to use it."sv, "管理器和插件的更新已安装。请重新启动 DaVinci Resolve 以使用新版本。"sv, "管理器和外掛程式的更新已安裝。請重新啟動 DaVinci Resolve 以使用新版本。"sv, "マネージャーとプラグインのアップデートをインストールしました。使用するには DaVinci Resolve を再起動してください。"sv, "Das Update für Manager und Plug-in ist installiert. Starten Sie DaVinci Resolve neu, um es zu verwenden."sv, "La mise à jour du gestionnaire et du plug-in est installée. Redémarrez DaVinci Resolve pour l'utiliser."sv, "L'aggiornamento del gestore e del plug-in è installato. Riavvia DaVinci Resolve per usarlo."sv, "관리자와 플러그인 업데이트가 설치되었습니다. 사용하려면 DaVinci Resolve를 다시 시작하세요."sv}},
    {99, {"The update is installed. Restart Windows before using the plugin."sv, "更新已安装。使用插件前，请重新启动 Windows。"sv, "更新已安裝。使用外掛程式前，請重新啟動 Windows。"sv, "アップデートをインストールしました。プラグインを使う前に Windows を再起動してください。"sv, "Das Update ist installiert. Starten Sie Windows neu, bevor Sie das Plug-in verwenden."sv, "La mise à jour est installée. Redémarrez Windows avant d'utiliser le plug-in."sv, "L'aggiornamento è installato. Riavvia Windows prima di usare il plug-in."sv, "업데이트가 설치되었습니다. 플러그인을 사용하기 전에 Windows를 다시 시작하세요."sv}},
    {100, {"Could not reopen the manager. Open it from the desktop shortcut; reinstall from the official MSI if it is missing."sv, "无法重新打开管理器。请通过桌面快捷方式打开；如果快捷方式不存在，请使用官方 MSI 重新安装。"sv, "無法重新開啟管理器。請從桌面捷徑開啟；如果捷徑不存在，請使用官方 MSI 重新安裝。"sv, "マネージャーを開き直せませんでした。デスクトップのショートカットから開いてください。ショートカットがない場合は、公式の MSI から再インストールしてください。"sv, "Der Manager konnte nicht erneut geöffnet werden. Öffnen Sie ihn über die Desktopverknüpfung; falls sie fehlt, installieren Sie ihn mit dem offiziellen MSI-Paket neu."sv, "Impossible de rouvrir le gestionnaire. Ouvrez-le depuis le raccourci du bureau\u00A0; s'il est absent, réinstallez-le à partir du MSI officiel."sv, "Impossibile riaprire il gestore. Aprilo dal collegamento sul desktop; se manca, reinstallalo dal pacchetto MSI ufficiale."sv, "관리자를 다시 열 수 없습니다. 바탕 화면 바로 가기에서 여세요. 바로 가기가 없으면 공식 MSI로 다시 설치하세요."sv}},
    {102, {"Verifying the update and preparing Windows Installer… The manager will reopen after installation."sv, "正在验证更新并准备 Windows Installer… 安装完成后，管理器将重新打开。"sv, "正在驗證更新並準備 Windows Installer… 安裝完成後，管理器將重新開啟。"sv, "アップデートを検証し、Windows インストーラーを準備しています… インストール後にマネージャーが再び開きます。"sv, "Das Update wird geprüft und Windows Installer vorbereitet… Der Manager wird nach der Installation wieder geöffnet."sv, "Vérification de la mise à jour et préparation de Windows Installer… Le gestionnaire se rouvrira après l'installation."sv, "Verifica dell'aggiornamento e preparazione di Windows Installer… Il gestore si riaprirà dopo l'installazione."sv, "업데이트를 확인하고 Windows Installer를 준비하는 중… 설치가 끝나면 관리자가 다시 열립니다."sv}},
    {103, {"Cancel"sv, "取消"sv, "取消"sv, "キャンセル"sv, "Abbrechen"sv, "Annuler"sv, "Annulla"sv, "취소"sv}},
    {104, {"Cancelling download…"sv, "正在取消下载…"sv, "正在取消下載…"sv, "ダウンロードをキャンセルしています…"sv, "Download wird abgebrochen…"sv, "Annulation du téléchargement…"sv, "Annullamento del download…"sv, "다운로드를 취소하는 중…"sv}},
    {105, {"Update cancelled. Your current version is still installed."sv, "更新已取消。当前安装的版本保持不变。"sv, "更新已取消。目前安裝的版本維持不變。"sv, "アップデートをキャンセルしました。現在のバージョンはそのままインストールされています。"sv, "Update abgebrochen. Ihre aktuelle Version bleibt installiert."sv, "Mise à jour annulée. Votre version actuelle est toujours installée."sv, "Aggiornamento annullato. La versione attuale è ancora installata."sv, "업데이트가 취소되었습니다. 현재 버전은 그대로 설치되어 있습니다."sv}},
    {106, {"Retry update"sv, "重试更新"sv, "重試更新"sv, "アップデートを再試行"sv, "Update wiederholen"sv, "Réessayer la mise à jour"sv, "Riprova l'aggiornamento"sv, "업데이트 다시 시도"sv}},
}};
// clang-format on

constexpr std::array<int, kManagerTexts.size()> text_rows() {
    std::array<int, kManagerTexts.size()> rows{};
    for (std::size_t i = 0; i < kManagerTexts.size(); ++i) {
        rows[i] = kManagerTexts[i].row;
    }
    return rows;
}
constexpr auto kTextRows = text_rows();

// Table index of each row number, -1 for rows without a text.
constexpr std::array<int, kManagerTextRowLimit> row_index() {
    std::array<int, kManagerTextRowLimit> index{};
    index.fill(-1);
    for (std::size_t i = 0; i < kManagerTexts.size(); ++i) {
        index[static_cast<std::size_t>(kManagerTexts[i].row)] = static_cast<int>(i);
    }
    return index;
}
constexpr auto kRowIndex = row_index();

constexpr bool rows_ascending() {
    for (std::size_t i = 1; i < kTextRows.size(); ++i) {
        if (kTextRows[i] <= kTextRows[i - 1]) {
            return false;
        }
    }
    return true;
}
static_assert(rows_ascending(), "one line per row, in row order");

constexpr std::size_t kLanguageEnvLimit = 32; // UTF-16 units, with the terminator

bool starts_with(std::u16string_view text, std::u16string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

char16_t ascii_lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

} // namespace

std::string_view ManagerStrings::operator[](int row) const noexcept {
    if (row < 0 || row >= kManagerTextRowLimit) {
        return {};
    }
    const int index = kRowIndex[static_cast<std::size_t>(row)];
    if (index < 0) {
        return {};
    }
    const UiLanguage column = is_translated_language(language_) ? language_ : kUiEnglish;
    return kManagerTexts[static_cast<std::size_t>(index)].text[static_cast<std::size_t>(column)];
}

ManagerStrings manager_window_strings(UiLanguage language) noexcept {
    return ManagerStrings(is_translated_language(language) ? language : kUiEnglish);
}

std::string_view manager_language_tag(UiLanguage language) noexcept {
    return ui_language_info(language).tag;
}

UiLanguage parse_language_tag(std::u16string_view tag) noexcept {
    const std::size_t n = tag.size();
    if (n >= 2 && (n == 2 || tag[2] == u'-' || tag[2] == u'_')) {
        const char16_t a = ascii_lower(tag[0]);
        const char16_t b = ascii_lower(tag[1]);
        const struct {
            char16_t first, second;
            UiLanguage language;
        } prefixes[] = {{u'd', u'e', kUiGerman},
                        {u'f', u'r', kUiFrench},
                        {u'i', u't', kUiItalian},
                        {u'k', u'o', kUiKorean}};
        for (const auto& prefix : prefixes) {
            if (a == prefix.first && b == prefix.second) {
                return prefix.language;
            }
        }
    }
    const struct {
        std::u16string_view tag;
        UiLanguage language;
    } exact[] = {
        {u"zh-Hant", kUiTraditionalChinese},
        {u"zh-TW", kUiTraditionalChinese},
        {u"zh-HK", kUiTraditionalChinese},
        {u"zh-MO", kUiTraditionalChinese},
        {u"zh-Hans", kUiSimplifiedChinese},
        {u"zh-CN", kUiSimplifiedChinese},
        {u"zh-SG", kUiSimplifiedChinese},
        {u"zh", kUiSimplifiedChinese},
        {u"ja", kUiJapanese},
        {u"ja-JP", kUiJapanese},
        {u"en", kUiEnglish},
        {u"en-US", kUiEnglish},
        {u"en-GB", kUiEnglish},
    };
    for (const auto& entry : exact) {
        if (tag == entry.tag) {
            return entry.language;
        }
    }
    if (n >= 5 && (starts_with(tag, u"zh-TW") || starts_with(tag, u"zh-HK"))) {
        return kUiTraditionalChinese;
    }
    if (n >= 7 && starts_with(tag, u"zh-Hant")) {
        return kUiTraditionalChinese;
    }
    if (n < 2) {
        return kUiEnglish;
    }
    if (starts_with(tag, u"zh")) {
        return kUiSimplifiedChinese;
    }
    if (starts_with(tag, u"ja")) {
        return kUiJapanese;
    }
    return kUiEnglish;
}

UiLanguage ui_language_from_language_id(std::uint16_t language_id) noexcept {
    const unsigned primary = language_id & 0x3FFu;
    const unsigned sub = language_id >> 10;
    switch (primary) {
    case 0x04:
        return sub == 1 || sub == 3 || sub == 5 ? kUiTraditionalChinese : kUiSimplifiedChinese;
    case 0x07:
        return kUiGerman;
    case 0x0C:
        return kUiFrench;
    case 0x10:
        return kUiItalian;
    case 0x11:
        return kUiJapanese;
    case 0x12:
        return kUiKorean;
    default:
        return kUiEnglish;
    }
}

UiLanguage detect_ui_language(const platform::EnvironmentLookup& lookup) noexcept {
    try {
        if (const char* value = lookup("VTC_LANGUAGE"); value != nullptr) {
            const std::string_view bytes(value);
            std::u32string code_points;
            if (platform::decode_utf8(bytes, code_points)) {
                std::u16string tag;
                for (char32_t c : code_points) {
                    if (c > 0xFFFF) {
                        tag += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                        tag += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
                    } else {
                        tag += static_cast<char16_t>(c);
                    }
                }
                if (!tag.empty() && tag.size() < kLanguageEnvLimit) {
                    return parse_language_tag(tag);
                }
            } else if (bytes.size() < kLanguageEnvLimit) {
                // Not text at all: it names no language, and still decides.
                return kUiEnglish;
            }
        }
        return ui_language_from_language_id(platform::user_ui_language_id(lookup));
    } catch (...) {
        return kUiEnglish;
    }
}

UiLanguage detect_ui_language() noexcept {
    return detect_ui_language([](const char* name) -> const char* { return std::getenv(name); });
}

namespace internal {

std::span<const int> manager_text_rows() noexcept {
    return kTextRows;
}

} // namespace internal

} // namespace vtc
