#include "companion/texts/import_texts.h"

#include <algorithm>

namespace vtc {

namespace {

using namespace std::string_view_literals;

// One row per key keeps the table reviewable. "…" is U+2026 and "’" in
// "coros.disconnectMessage" U+2019; "%@" and "%d" in the two keys that carry them stay as they
// are in every language. French puts a no-break space before its colons, semicolons and question
// marks.
// clang-format off
constexpr std::array<ImportTextRow, 98> kImportTexts = {{
    {"activity.cacheHint"sv, {"Saved on this device. Tap Refresh for the latest activities."sv, "已保存在此设备上。轻点“刷新”获取最新活动。"sv, "已儲存在此裝置上。點一下「重新整理」以取得最新活動。"sv, "このデバイスに保存されています。最新のアクティビティを取得するには［更新］をタップしてください。"sv, "Auf diesem Gerät gespeichert. Tippen Sie auf „Aktualisieren“, um die neuesten Aktivitäten zu laden."sv, "Enregistré sur cet appareil. Touchez Actualiser pour obtenir les dernières activités."sv, "Salvato su questo dispositivo. Tocca Aggiorna per le attività più recenti."sv, "이 기기에 저장되었습니다. 최신 활동을 보려면 새로 고침을 누르세요."sv}},
    {"activity.cancelled"sv, {"Cancelled."sv, "已取消。"sv, "已取消。"sv, "キャンセルしました。"sv, "Abgebrochen."sv, "Annulé."sv, "Annullato."sv, "취소되었습니다."sv}},
    {"activity.confirmImport"sv, {"Import this activity?"sv, "要导入此活动吗？"sv, "要匯入此活動嗎？"sv, "このアクティビティをインポートしますか？"sv, "Diese Aktivität importieren?"sv, "Importer cette activité\u00A0?"sv, "Importare questa attività?"sv, "이 활동을 가져올까요?"sv}},
    {"activity.distance"sv, {"Distance"sv, "距离"sv, "距離"sv, "距離"sv, "Distanz"sv, "Distance"sv, "Distanza"sv, "거리"sv}},
    {"activity.duration"sv, {"Duration"sv, "时长"sv, "時長"sv, "時間"sv, "Dauer"sv, "Durée"sv, "Durata"sv, "소요 시간"sv}},
    {"activity.endDate"sv, {"Through date"sv, "截止日期"sv, "截止日期"sv, "終了日"sv, "Enddatum"sv, "Jusqu'au"sv, "Fino al"sv, "종료 날짜"sv}},
    {"activity.failed"sv, {"The request failed. Please try again."sv, "请求失败，请重试。"sv, "要求失敗，請再試一次。"sv, "リクエストに失敗しました。もう一度お試しください。"sv, "Die Anfrage ist fehlgeschlagen. Bitte versuchen Sie es erneut."sv, "La requête a échoué. Veuillez réessayer."sv, "La richiesta non è riuscita. Riprova."sv, "요청이 실패했습니다. 다시 시도하세요."sv}},
    {"activity.import"sv, {"Import"sv, "导入"sv, "匯入"sv, "インポート"sv, "Importieren"sv, "Importer"sv, "Importa"sv, "가져오기"sv}},
    {"activity.importSummary"sv, {"Time: %@\nSport: %@\nDistance: %@"sv, "时间：%@\n运动：%@\n距离：%@"sv, "時間：%@\n運動：%@\n距離：%@"sv, "日時：%@\nスポーツ：%@\n距離：%@"sv, "Zeit: %@\nSportart: %@\nDistanz: %@"sv, "Heure\u00A0: %@\nSport\u00A0: %@\nDistance\u00A0: %@"sv, "Ora: %@\nSport: %@\nDistanza: %@"sv, "시간: %@\n스포츠: %@\n거리: %@"sv}},
    {"activity.importingFIT"sv, {"Importing FIT…"sv, "正在导入 FIT…"sv, "正在匯入 FIT…"sv, "FIT をインポートしています…"sv, "FIT wird importiert…"sv, "Importation du fichier FIT…"sv, "Importazione del file FIT…"sv, "FIT를 가져오는 중…"sv}},
    {"activity.invalidDate"sv, {"Choose a date within the last 90 days."sv, "请选择最近 90 天内的日期。"sv, "請選擇最近 90 天內的日期。"sv, "過去 90 日以内の日付を選択してください。"sv, "Wählen Sie ein Datum innerhalb der letzten 90 Tage."sv, "Choisissez une date comprise dans les 90 derniers jours."sv, "Scegli una data negli ultimi 90 giorni."sv, "최근 90일 이내의 날짜를 선택하세요."sv}},
    {"activity.invalidFit"sv, {"The downloaded FIT file is invalid or damaged."sv, "下载的 FIT 文件无效或已损坏。"sv, "下載的 FIT 檔案無效或已損毀。"sv, "ダウンロードした FIT ファイルが無効か、破損しています。"sv, "Die heruntergeladene FIT-Datei ist ungültig oder beschädigt."sv, "Le fichier FIT téléchargé est non valide ou endommagé."sv, "Il file FIT scaricato non è valido o è danneggiato."sv, "다운로드한 FIT 파일이 올바르지 않거나 손상되었습니다."sv}},
    {"activity.loadingList"sv, {"Loading activities…"sv, "正在加载活动…"sv, "正在載入活動…"sv, "アクティビティを読み込んでいます…"sv, "Aktivitäten werden geladen…"sv, "Chargement des activités…"sv, "Caricamento delle attività…"sv, "활동을 불러오는 중…"sv}},
    {"activity.nextPage"sv, {"Next"sv, "下一页"sv, "下一頁"sv, "次へ"sv, "Weiter"sv, "Suivant"sv, "Successiva"sv, "다음"sv}},
    {"activity.page"sv, {"Page %d"sv, "第 %d 页"sv, "第 %d 頁"sv, "%d ページ"sv, "Seite %d"sv, "Page %d"sv, "Pagina %d"sv, "%d페이지"sv}},
    {"activity.part"sv, {"Activity segment"sv, "活动分段"sv, "活動分段"sv, "アクティビティの区間"sv, "Aktivitätsabschnitt"sv, "Segment d'activité"sv, "Segmento dell'attività"sv, "활동 구간"sv}},
    {"activity.previousPage"sv, {"Previous"sv, "上一页"sv, "上一頁"sv, "前へ"sv, "Zurück"sv, "Précédent"sv, "Precedente"sv, "이전"sv}},
    {"activity.requiresInstall"sv, {"Install or repair Velotrace before importing activities."sv, "导入活动前，请先安装或修复 Velotrace。"sv, "匯入活動前，請先安裝或修復 Velotrace。"sv, "アクティビティをインポートする前に、Velotrace をインストールまたは修復してください。"sv, "Installieren oder reparieren Sie Velotrace, bevor Sie Aktivitäten importieren."sv, "Installez ou réparez Velotrace avant d'importer des activités."sv, "Installa o ripara Velotrace prima di importare attività."sv, "활동을 가져오기 전에 Velotrace를 설치하거나 복구하세요."sv}},
    {"activity.resolveHint"sv, {"Choose an activity to apply to the Resolve effect that opened this window."sv, "选择要应用到打开此窗口的 Resolve 效果的活动。"sv, "選擇要套用到開啟此視窗之 Resolve 效果的活動。"sv, "このウィンドウを開いた Resolve エフェクトに適用するアクティビティを選択してください。"sv, "Wählen Sie eine Aktivität für den Resolve-Effekt, der dieses Fenster geöffnet hat."sv, "Choisissez une activité à appliquer à l'effet Resolve qui a ouvert cette fenêtre."sv, "Scegli un'attività da applicare all'effetto di Resolve che ha aperto questa finestra."sv, "이 창을 연 Resolve 효과에 적용할 활동을 선택하세요."sv}},
    {"activity.source"sv, {"Import activity"sv, "导入活动"sv, "匯入活動"sv, "アクティビティをインポート"sv, "Aktivität importieren"sv, "Importer une activité"sv, "Importa attività"sv, "활동 가져오기"sv}},
    {"activity.storageFailed"sv, {"Could not save the activity securely."sv, "无法安全地保存活动。"sv, "無法安全地儲存活動。"sv, "アクティビティを安全に保存できませんでした。"sv, "Die Aktivität konnte nicht sicher gespeichert werden."sv, "Impossible d'enregistrer l'activité de façon sécurisée."sv, "Impossibile salvare l'attività in modo sicuro."sv, "활동을 안전하게 저장할 수 없습니다."sv}},
    {"activity.time"sv, {"Time"sv, "时间"sv, "時間"sv, "日時"sv, "Zeit"sv, "Heure"sv, "Ora"sv, "일시"sv}},
    {"activity.today"sv, {"Today"sv, "今天"sv, "今天"sv, "今日"sv, "Heute"sv, "Aujourd'hui"sv, "Oggi"sv, "오늘"sv}},
    {"activity.tooLarge"sv, {"The activity exceeds the 64 MB import limit."sv, "该活动超出 64 MB 的导入上限。"sv, "此活動超過 64 MB 的匯入上限。"sv, "アクティビティがインポートの上限 64 MB を超えています。"sv, "Die Aktivität überschreitet die Importgrenze von 64 MB."sv, "L'activité dépasse la limite d'importation de 64 Mo."sv, "L'attività supera il limite di importazione di 64 MB."sv, "활동이 가져오기 한도인 64MB를 초과합니다."sv}},
    {"activity.unknownTime"sv, {"Unknown time"sv, "时间未知"sv, "時間不明"sv, "日時不明"sv, "Unbekannte Zeit"sv, "Heure inconnue"sv, "Ora sconosciuta"sv, "알 수 없는 시간"sv}},
    {"common.cancel"sv, {"Cancel"sv, "取消"sv, "取消"sv, "キャンセル"sv, "Abbrechen"sv, "Annuler"sv, "Annulla"sv, "취소"sv}},
    {"common.done"sv, {"Done"sv, "完成"sv, "完成"sv, "完了"sv, "Fertig"sv, "Terminé"sv, "Fine"sv, "완료"sv}},
    {"coros.activities"sv, {"Activities"sv, "活动"sv, "活動"sv, "アクティビティ"sv, "Aktivitäten"sv, "Activités"sv, "Attività"sv, "활동"sv}},
    {"coros.awaitingBrowser"sv, {"Complete COROS authorization in your browser."sv, "请在浏览器中完成 COROS 授权。"sv, "請在瀏覽器中完成 COROS 授權。"sv, "ブラウザーで COROS の認証を完了してください。"sv, "Schließen Sie die COROS-Autorisierung in Ihrem Browser ab."sv, "Terminez l'autorisation COROS dans votre navigateur."sv, "Completa l'autorizzazione COROS nel browser."sv, "브라우저에서 COROS 인증을 완료하세요."sv}},
    {"coros.checking"sv, {"Checking connection…"sv, "正在检查连接…"sv, "正在檢查連線…"sv, "接続を確認しています…"sv, "Verbindung wird geprüft…"sv, "Vérification de la connexion…"sv, "Verifica della connessione…"sv, "연결을 확인하는 중…"sv}},
    {"coros.connect"sv, {"Connect COROS"sv, "连接 COROS"sv, "連接 COROS"sv, "COROS に接続"sv, "COROS verbinden"sv, "Connecter COROS"sv, "Connetti COROS"sv, "COROS 연결"sv}},
    {"coros.connected"sv, {"Connected"sv, "已连接"sv, "已連線"sv, "接続済み"sv, "Verbunden"sv, "Connecté"sv, "Connesso"sv, "연결됨"sv}},
    {"coros.denied"sv, {"COROS authorization was declined."sv, "COROS 授权被拒绝。"sv, "COROS 授權遭到拒絕。"sv, "COROS の認証が拒否されました。"sv, "Die COROS-Autorisierung wurde abgelehnt."sv, "L'autorisation COROS a été refusée."sv, "L'autorizzazione COROS è stata rifiutata."sv, "COROS 인증이 거부되었습니다."sv}},
    {"coros.disconnect"sv, {"Disconnect"sv, "断开连接"sv, "中斷連線"sv, "接続を解除"sv, "Trennen"sv, "Déconnecter"sv, "Disconnetti"sv, "연결 해제"sv}},
    {"coros.disconnectFirst"sv, {"Disconnect the current connection first."sv, "请先断开当前连接。"sv, "請先中斷目前的連線。"sv, "先に現在の接続を解除してください。"sv, "Trennen Sie zuerst die bestehende Verbindung."sv, "Déconnectez d'abord la connexion actuelle."sv, "Disconnetti prima la connessione attuale."sv, "먼저 현재 연결을 해제하세요."sv}},
    {"coros.disconnectMessage"sv, {"Remove this app’s connection and stored authorization. Other projects using COROS will not be disconnected."sv, "移除此应用的连接和已保存的授权。其他使用 COROS 的项目不会断开连接。"sv, "移除此應用程式的連線和已儲存的授權。其他使用 COROS 的專案不會中斷連線。"sv, "このアプリの接続と保存された認証を削除します。COROS を使用している他のプロジェクトの接続は解除されません。"sv, "Entfernt die Verbindung dieser App und die gespeicherte Autorisierung. Andere Projekte, die COROS verwenden, bleiben verbunden."sv, "Supprime la connexion de cette application et l’autorisation enregistrée. Les autres projets qui utilisent COROS ne seront pas déconnectés."sv, "Rimuove la connessione di questa app e l’autorizzazione salvata. Gli altri progetti che usano COROS non verranno disconnessi."sv, "이 앱의 연결과 저장된 인증을 제거합니다. COROS를 사용하는 다른 프로젝트의 연결은 해제되지 않습니다."sv}},
    {"coros.disconnected"sv, {"Not connected"sv, "未连接"sv, "未連線"sv, "未接続"sv, "Nicht verbunden"sv, "Non connecté"sv, "Non connesso"sv, "연결되지 않음"sv}},
    {"coros.empty"sv, {"No activities in this date range."sv, "此日期范围内没有活动。"sv, "此日期範圍內沒有活動。"sv, "この期間にアクティビティはありません。"sv, "In diesem Zeitraum gibt es keine Aktivitäten."sv, "Aucune activité dans cette période."sv, "Nessuna attività in questo intervallo di date."sv, "이 기간에는 활동이 없습니다."sv}},
    {"coros.failed"sv, {"Could not complete the request. Please try again."sv, "无法完成请求，请重试。"sv, "無法完成要求，請再試一次。"sv, "リクエストを完了できませんでした。もう一度お試しください。"sv, "Die Anfrage konnte nicht abgeschlossen werden. Bitte versuchen Sie es erneut."sv, "Impossible de terminer la requête. Veuillez réessayer."sv, "Impossibile completare la richiesta. Riprova."sv, "요청을 완료할 수 없습니다. 다시 시도하세요."sv}},
    {"coros.fitTooLarge"sv, {"The FIT file exceeds 64 MB."sv, "FIT 文件超过 64 MB。"sv, "FIT 檔案超過 64 MB。"sv, "FIT ファイルが 64 MB を超えています。"sv, "Die FIT-Datei ist größer als 64 MB."sv, "Le fichier FIT dépasse 64 Mo."sv, "Il file FIT supera 64 MB."sv, "FIT 파일이 64MB를 초과합니다."sv}},
    {"coros.fitUnavailable"sv, {"No FIT file is available for this activity."sv, "此活动没有可用的 FIT 文件。"sv, "此活動沒有可用的 FIT 檔案。"sv, "このアクティビティには利用できる FIT ファイルがありません。"sv, "Für diese Aktivität ist keine FIT-Datei verfügbar."sv, "Aucun fichier FIT n'est disponible pour cette activité."sv, "Nessun file FIT disponibile per questa attività."sv, "이 활동에는 사용할 수 있는 FIT 파일이 없습니다."sv}},
    {"coros.importFit"sv, {"Import FIT"sv, "导入 FIT"sv, "匯入 FIT"sv, "FIT をインポート"sv, "FIT importieren"sv, "Importer le FIT"sv, "Importa FIT"sv, "FIT 가져오기"sv}},
    {"coros.imported"sv, {"Imported"sv, "已导入"sv, "已匯入"sv, "インポート済み"sv, "Importiert"sv, "Importé"sv, "Importato"sv, "가져옴"sv}},
    {"coros.invalidCallback"sv, {"Invalid or expired authorization callback. Please connect again."sv, "授权回调无效或已过期，请重新连接。"sv, "授權回呼無效或已過期，請重新連線。"sv, "認証のコールバックが無効か、期限切れです。もう一度接続してください。"sv, "Ungültige oder abgelaufene Rückmeldung der Autorisierung. Bitte verbinden Sie sich erneut."sv, "Retour d'autorisation non valide ou expiré. Veuillez vous reconnecter."sv, "Risposta di autorizzazione non valida o scaduta. Connettiti di nuovo."sv, "인증 콜백이 올바르지 않거나 만료되었습니다. 다시 연결하세요."sv}},
    {"coros.invalidFit"sv, {"The downloaded FIT file could not be read."sv, "无法读取下载的 FIT 文件。"sv, "無法讀取下載的 FIT 檔案。"sv, "ダウンロードした FIT ファイルを読み取れませんでした。"sv, "Die heruntergeladene FIT-Datei konnte nicht gelesen werden."sv, "Impossible de lire le fichier FIT téléchargé."sv, "Impossibile leggere il file FIT scaricato."sv, "다운로드한 FIT 파일을 읽을 수 없습니다."sv}},
    {"coros.notConfigured"sv, {"COROS connection is not available in this build yet."sv, "此版本尚不支持 COROS 连接。"sv, "此版本尚不支援 COROS 連線。"sv, "このビルドでは COROS 接続はまだ利用できません。"sv, "Die COROS-Verbindung ist in dieser Version noch nicht verfügbar."sv, "La connexion COROS n'est pas encore disponible dans cette version."sv, "La connessione COROS non è ancora disponibile in questa versione."sv, "이 빌드에서는 아직 COROS 연결을 사용할 수 없습니다."sv}},
    {"coros.permissionDenied"sv, {"This COROS client does not have the required permission."sv, "此 COROS 客户端没有所需的权限。"sv, "此 COROS 用戶端沒有所需的權限。"sv, "この COROS クライアントには必要な権限がありません。"sv, "Dieser COROS-Client hat nicht die erforderliche Berechtigung."sv, "Ce client COROS ne dispose pas de l'autorisation requise."sv, "Questo client COROS non dispone dell'autorizzazione necessaria."sv, "이 COROS 클라이언트에는 필요한 권한이 없습니다."sv}},
    {"coros.rangeHint"sv, {"Starts with the last 30 days up to today. Next loads older activities, up to the COROS 90-day query limit."sv, "先显示截至今天的最近 30 天。点击“下一页”可加载更早的活动，最多可追溯到 COROS 查询限制的 90 天。"sv, "先顯示截至今天的最近 30 天。按「下一頁」可載入更早的活動，最多可追溯到 COROS 查詢限制的 90 天。"sv, "最初は今日までの過去 30 日間を表示します。［次へ］でそれより前のアクティビティを読み込めます（COROS の照会上限である 90 日まで）。"sv, "Zeigt zuerst die letzten 30 Tage bis heute. „Weiter“ lädt ältere Aktivitäten bis zur COROS-Abfragegrenze von 90 Tagen."sv, "Affiche d'abord les 30 derniers jours jusqu'à aujourd'hui. Suivant charge des activités plus anciennes, dans la limite de 90 jours des requêtes COROS."sv, "Mostra prima gli ultimi 30 giorni fino a oggi. Successiva carica le attività precedenti, fino al limite di 90 giorni delle richieste COROS."sv, "오늘까지 최근 30일부터 표시합니다. 다음을 누르면 COROS 조회 한도인 90일 이내에서 이전 활동을 불러옵니다."sv}},
    {"coros.rateLimited"sv, {"Too many requests. Please try again later."sv, "请求过多，请稍后再试。"sv, "要求過多，請稍後再試。"sv, "リクエストが多すぎます。しばらくしてからもう一度お試しください。"sv, "Zu viele Anfragen. Bitte versuchen Sie es später erneut."sv, "Trop de requêtes. Veuillez réessayer plus tard."sv, "Troppe richieste. Riprova più tardi."sv, "요청이 너무 많습니다. 나중에 다시 시도하세요."sv}},
    {"coros.reconnect"sv, {"Reconnect required"sv, "需要重新连接"sv, "需要重新連線"sv, "再接続が必要です"sv, "Erneute Verbindung erforderlich"sv, "Reconnexion nécessaire"sv, "Riconnessione necessaria"sv, "다시 연결해야 합니다"sv}},
    {"coros.refresh"sv, {"Refresh activity list"sv, "刷新活动列表"sv, "重新整理活動清單"sv, "アクティビティ一覧を更新"sv, "Aktivitätsliste aktualisieren"sv, "Actualiser la liste des activités"sv, "Aggiorna l'elenco delle attività"sv, "활동 목록 새로 고침"sv}},
    {"coros.scope"sv, {"Browse COROS activities and import FIT files into this project."sv, "浏览 COROS 活动，并将 FIT 文件导入此项目。"sv, "瀏覽 COROS 活動，並將 FIT 檔案匯入此專案。"sv, "COROS のアクティビティを参照し、FIT ファイルをこのプロジェクトにインポートします。"sv, "COROS-Aktivitäten durchsuchen und FIT-Dateien in dieses Projekt importieren."sv, "Parcourez les activités COROS et importez des fichiers FIT dans ce projet."sv, "Sfoglia le attività COROS e importa file FIT in questo progetto."sv, "COROS 활동을 살펴보고 FIT 파일을 이 프로젝트로 가져옵니다."sv}},
    {"coros.sport.hike"sv, {"Hiking"sv, "徒步"sv, "健行"sv, "ハイキング"sv, "Wandern"sv, "Randonnée"sv, "Escursionismo"sv, "하이킹"sv}},
    {"coros.sport.multisport"sv, {"Multisport"sv, "多项运动"sv, "多項運動"sv, "マルチスポーツ"sv, "Multisport"sv, "Multisport"sv, "Multisport"sv, "멀티스포츠"sv}},
    {"coros.sport.other"sv, {"Activity"sv, "活动"sv, "活動"sv, "アクティビティ"sv, "Aktivität"sv, "Activité"sv, "Attività"sv, "활동"sv}},
    {"coros.sport.ride"sv, {"Cycling"sv, "骑行"sv, "單車"sv, "サイクリング"sv, "Radfahren"sv, "Cyclisme"sv, "Ciclismo"sv, "사이클링"sv}},
    {"coros.sport.run"sv, {"Running"sv, "跑步"sv, "跑步"sv, "ランニング"sv, "Laufen"sv, "Course à pied"sv, "Corsa"sv, "달리기"sv}},
    {"coros.sport.swim"sv, {"Swimming"sv, "游泳"sv, "游泳"sv, "スイミング"sv, "Schwimmen"sv, "Natation"sv, "Nuoto"sv, "수영"sv}},
    {"coros.storageFailed"sv, {"Could not save the connection on this device. Please disconnect and retry."sv, "无法在此设备上保存连接。请断开连接后重试。"sv, "無法在此裝置上儲存連線。請中斷連線後再試一次。"sv, "このデバイスに接続を保存できませんでした。接続を解除してから、もう一度お試しください。"sv, "Die Verbindung konnte auf diesem Gerät nicht gespeichert werden. Bitte trennen Sie sie und versuchen Sie es erneut."sv, "Impossible d'enregistrer la connexion sur cet appareil. Déconnectez-vous, puis réessayez."sv, "Impossibile salvare la connessione su questo dispositivo. Disconnetti e riprova."sv, "이 기기에 연결을 저장할 수 없습니다. 연결을 해제한 후 다시 시도하세요."sv}},
    {"coros.unchecked"sv, {"Unable to verify connection"sv, "无法验证连接"sv, "無法驗證連線"sv, "接続を確認できません"sv, "Verbindung kann nicht geprüft werden"sv, "Impossible de vérifier la connexion"sv, "Impossibile verificare la connessione"sv, "연결을 확인할 수 없음"sv}},
    {"coros.working"sv, {"Loading…"sv, "正在加载…"sv, "正在載入…"sv, "読み込んでいます…"sv, "Wird geladen…"sv, "Chargement…"sv, "Caricamento…"sv, "불러오는 중…"sv}},
    {"garmin.activities"sv, {"Activities"sv, "活动"sv, "活動"sv, "アクティビティ"sv, "Aktivitäten"sv, "Activités"sv, "Attività"sv, "활동"sv}},
    {"garmin.activity"sv, {"Activity"sv, "活动"sv, "活動"sv, "アクティビティ"sv, "Aktivität"sv, "Activité"sv, "Attività"sv, "활동"sv}},
    {"garmin.apiTokenRejected"sv, {"Garmin issued a session that its activity API rejected. This login path is not supported for this account yet."sv, "Garmin 签发的会话被其活动 API 拒绝。此账户暂不支持这种登录方式。"sv, "Garmin 核發的工作階段遭其活動 API 拒絕。此帳戶尚不支援這種登入方式。"sv, "Garmin が発行したセッションが、Garmin のアクティビティ API に拒否されました。このアカウントでは、このサインイン方法はまだサポートされていません。"sv, "Garmin hat eine Sitzung ausgestellt, die seine Aktivitäts-API abgelehnt hat. Dieser Anmeldeweg wird für dieses Konto noch nicht unterstützt."sv, "Garmin a émis une session que son API d'activités a refusée. Ce mode de connexion n'est pas encore pris en charge pour ce compte."sv, "Garmin ha emesso una sessione che la sua API delle attività ha rifiutato. Questo metodo di accesso non è ancora supportato per questo account."sv, "Garmin이 발급한 세션을 Garmin 활동 API가 거부했습니다. 이 계정에서는 아직 이 로그인 방식을 지원하지 않습니다."sv}},
    {"garmin.blocked"sv, {"Garmin blocked this connection. Try later or import a FIT file from Files."sv, "Garmin 阻止了此连接。请稍后再试，或从“文件”导入 FIT 文件。"sv, "Garmin 封鎖了此連線。請稍後再試，或從「檔案」匯入 FIT 檔案。"sv, "Garmin がこの接続をブロックしました。後でもう一度試すか、［ファイル］から FIT ファイルをインポートしてください。"sv, "Garmin hat diese Verbindung blockiert. Versuchen Sie es später erneut oder importieren Sie eine FIT-Datei über „Dateien“."sv, "Garmin a bloqué cette connexion. Réessayez plus tard ou importez un fichier FIT depuis Fichiers."sv, "Garmin ha bloccato questa connessione. Riprova più tardi o importa un file FIT da File."sv, "Garmin이 이 연결을 차단했습니다. 나중에 다시 시도하거나 파일에서 FIT 파일을 가져오세요."sv}},
    {"garmin.checking"sv, {"Checking connection…"sv, "正在检查连接…"sv, "正在檢查連線…"sv, "接続を確認しています…"sv, "Verbindung wird geprüft…"sv, "Vérification de la connexion…"sv, "Verifica della connessione…"sv, "연결을 확인하는 중…"sv}},
    {"garmin.china"sv, {"China"sv, "中国"sv, "中國"sv, "中国"sv, "China"sv, "Chine"sv, "Cina"sv, "중국"sv}},
    {"garmin.code"sv, {"Verification code"sv, "验证码"sv, "驗證碼"sv, "確認コード"sv, "Bestätigungscode"sv, "Code de vérification"sv, "Codice di verifica"sv, "인증 코드"sv}},
    {"garmin.connected"sv, {"Connected"sv, "已连接"sv, "已連線"sv, "接続済み"sv, "Verbunden"sv, "Connecté"sv, "Connesso"sv, "연결됨"sv}},
    {"garmin.credentials"sv, {"Check your account region, email, password or verification code."sv, "请检查账户区域、电子邮件、密码或验证码。"sv, "請檢查帳戶地區、電子郵件、密碼或驗證碼。"sv, "アカウントの地域、メールアドレス、パスワード、または確認コードを確認してください。"sv, "Prüfen Sie Kontoregion, E-Mail-Adresse, Passwort oder Bestätigungscode."sv, "Vérifiez la région du compte, l'adresse e-mail, le mot de passe ou le code de vérification."sv, "Controlla la regione dell'account, l'email, la password o il codice di verifica."sv, "계정 지역, 이메일, 비밀번호 또는 인증 코드를 확인하세요."sv}},
    {"garmin.disconnect"sv, {"Disconnect"sv, "断开连接"sv, "中斷連線"sv, "接続を解除"sv, "Trennen"sv, "Déconnecter"sv, "Disconnetti"sv, "연결 해제"sv}},
    {"garmin.disconnected"sv, {"Not connected"sv, "未连接"sv, "未連線"sv, "未接続"sv, "Nicht verbunden"sv, "Non connecté"sv, "Non connesso"sv, "연결되지 않음"sv}},
    {"garmin.email"sv, {"Email"sv, "电子邮件"sv, "電子郵件"sv, "メールアドレス"sv, "E-Mail"sv, "E-mail"sv, "Email"sv, "이메일"sv}},
    {"garmin.empty"sv, {"No activities found"sv, "未找到活动"sv, "找不到活動"sv, "アクティビティが見つかりません"sv, "Keine Aktivitäten gefunden"sv, "Aucune activité trouvée"sv, "Nessuna attività trovata"sv, "활동을 찾을 수 없음"sv}},
    {"garmin.failed"sv, {"The request failed. Please try again."sv, "请求失败，请重试。"sv, "要求失敗，請再試一次。"sv, "リクエストに失敗しました。もう一度お試しください。"sv, "Die Anfrage ist fehlgeschlagen. Bitte versuchen Sie es erneut."sv, "La requête a échoué. Veuillez réessayer."sv, "La richiesta non è riuscita. Riprova."sv, "요청이 실패했습니다. 다시 시도하세요."sv}},
    {"garmin.fitUnavailable"sv, {"This activity has no downloadable FIT file."sv, "此活动没有可下载的 FIT 文件。"sv, "此活動沒有可下載的 FIT 檔案。"sv, "このアクティビティにはダウンロードできる FIT ファイルがありません。"sv, "Für diese Aktivität gibt es keine herunterladbare FIT-Datei."sv, "Cette activité n'a pas de fichier FIT téléchargeable."sv, "Questa attività non ha un file FIT scaricabile."sv, "이 활동에는 다운로드할 수 있는 FIT 파일이 없습니다."sv}},
    {"garmin.importFit"sv, {"Import FIT"sv, "导入 FIT"sv, "匯入 FIT"sv, "FIT をインポート"sv, "FIT importieren"sv, "Importer le FIT"sv, "Importa FIT"sv, "FIT 가져오기"sv}},
    {"garmin.imported"sv, {"Imported"sv, "已导入"sv, "已匯入"sv, "インポート済み"sv, "Importiert"sv, "Importé"sv, "Importato"sv, "가져옴"sv}},
    {"garmin.international"sv, {"International"sv, "国际"sv, "國際"sv, "国際"sv, "International"sv, "International"sv, "Internazionale"sv, "국제"sv}},
    {"garmin.invalidFit"sv, {"The downloaded FIT or ZIP is invalid or damaged."sv, "下载的 FIT 或 ZIP 文件无效或已损坏。"sv, "下載的 FIT 或 ZIP 檔案無效或已損毀。"sv, "ダウンロードした FIT または ZIP ファイルが無効か、破損しています。"sv, "Die heruntergeladene FIT- oder ZIP-Datei ist ungültig oder beschädigt."sv, "Le fichier FIT ou ZIP téléchargé est non valide ou endommagé."sv, "Il file FIT o ZIP scaricato non è valido o è danneggiato."sv, "다운로드한 FIT 또는 ZIP 파일이 올바르지 않거나 손상되었습니다."sv}},
    {"garmin.login"sv, {"Sign in"sv, "登录"sv, "登入"sv, "サインイン"sv, "Anmelden"sv, "Se connecter"sv, "Accedi"sv, "로그인"sv}},
    {"garmin.mfaRejected"sv, {"Garmin did not accept verification. Check the code and try again; if it still fails, sign in again."sv, "Garmin 未接受验证。请检查验证码后重试；如果仍然失败，请重新登录。"sv, "Garmin 未接受驗證。請檢查驗證碼後再試一次；如果仍然失敗，請重新登入。"sv, "Garmin が確認を受け付けませんでした。コードを確認してもう一度お試しください。それでも失敗する場合は、もう一度サインインしてください。"sv, "Garmin hat die Bestätigung nicht akzeptiert. Prüfen Sie den Code und versuchen Sie es erneut; wenn es weiterhin fehlschlägt, melden Sie sich erneut an."sv, "Garmin n'a pas accepté la vérification. Vérifiez le code et réessayez\u00A0; si l'échec persiste, reconnectez-vous."sv, "Garmin non ha accettato la verifica. Controlla il codice e riprova; se continua a non riuscire, accedi di nuovo."sv, "Garmin에서 인증을 받아들이지 않았습니다. 코드를 확인하고 다시 시도하세요. 계속 실패하면 다시 로그인하세요."sv}},
    {"garmin.more"sv, {"Load more"sv, "加载更多"sv, "載入更多"sv, "さらに読み込む"sv, "Mehr laden"sv, "Charger plus"sv, "Carica altro"sv, "더 불러오기"sv}},
    {"garmin.multipleFit"sv, {"This archive contains multiple FIT files. Extract them and import through Files."sv, "此压缩包包含多个 FIT 文件。请先解压，再通过“文件”导入。"sv, "此壓縮檔包含多個 FIT 檔案。請先解壓縮，再透過「檔案」匯入。"sv, "このアーカイブには複数の FIT ファイルが含まれています。展開してから［ファイル］からインポートしてください。"sv, "Dieses Archiv enthält mehrere FIT-Dateien. Entpacken Sie sie und importieren Sie sie über „Dateien“."sv, "Cette archive contient plusieurs fichiers FIT. Extrayez-les et importez-les depuis Fichiers."sv, "Questo archivio contiene più file FIT. Estraili e importali da File."sv, "이 압축 파일에는 FIT 파일이 여러 개 있습니다. 압축을 푼 다음 파일에서 가져오세요."sv}},
    {"garmin.needsMFA"sv, {"Verification code required"sv, "需要验证码"sv, "需要驗證碼"sv, "確認コードが必要です"sv, "Bestätigungscode erforderlich"sv, "Code de vérification requis"sv, "Codice di verifica necessario"sv, "인증 코드가 필요합니다"sv}},
    {"garmin.password"sv, {"Password"sv, "密码"sv, "密碼"sv, "パスワード"sv, "Passwort"sv, "Mot de passe"sv, "Password"sv, "비밀번호"sv}},
    {"garmin.passwordPrivacy"sv, {"We never save your Garmin password. It is used only to sign in directly with Garmin."sv, "我们绝不会保存您的 Garmin 密码。它仅用于直接登录 Garmin。"sv, "我們絕不會儲存您的 Garmin 密碼。它僅用於直接登入 Garmin。"sv, "Garmin のパスワードは保存されません。Garmin に直接サインインするためだけに使用されます。"sv, "Wir speichern Ihr Garmin-Passwort nie. Es wird nur für die direkte Anmeldung bei Garmin verwendet."sv, "Nous n'enregistrons jamais votre mot de passe Garmin. Il sert uniquement à vous connecter directement à Garmin."sv, "Non salviamo mai la tua password Garmin. Viene usata solo per accedere direttamente a Garmin."sv, "Garmin 비밀번호는 저장하지 않습니다. Garmin에 직접 로그인하는 데에만 사용됩니다."sv}},
    {"garmin.rateLimited"sv, {"Garmin is limiting requests. Please wait before retrying."sv, "Garmin 正在限制请求，请稍候再试。"sv, "Garmin 正在限制要求，請稍候再試。"sv, "Garmin がリクエストを制限しています。しばらく待ってからもう一度お試しください。"sv, "Garmin begrenzt die Anfragen. Bitte warten Sie, bevor Sie es erneut versuchen."sv, "Garmin limite les requêtes. Veuillez patienter avant de réessayer."sv, "Garmin sta limitando le richieste. Attendi prima di riprovare."sv, "Garmin에서 요청을 제한하고 있습니다. 잠시 기다린 후 다시 시도하세요."sv}},
    {"garmin.reconnect"sv, {"Please sign in again"sv, "请重新登录"sv, "請重新登入"sv, "もう一度サインインしてください"sv, "Bitte melden Sie sich erneut an"sv, "Veuillez vous reconnecter"sv, "Accedi di nuovo"sv, "다시 로그인하세요"sv}},
    {"garmin.refresh"sv, {"Refresh activity list"sv, "刷新活动列表"sv, "重新整理活動清單"sv, "アクティビティ一覧を更新"sv, "Aktivitätsliste aktualisieren"sv, "Actualiser la liste des activités"sv, "Aggiorna l'elenco delle attività"sv, "활동 목록 새로 고침"sv}},
    {"garmin.region"sv, {"Account region"sv, "账户区域"sv, "帳戶地區"sv, "アカウントの地域"sv, "Kontoregion"sv, "Région du compte"sv, "Regione dell'account"sv, "계정 지역"sv}},
    {"garmin.scope"sv, {"Experimental, unofficial connection directly to Garmin. Passwords and verification codes are not saved. Tokens use protected storage for the current Windows user; disconnect clears them locally."sv, "实验性的非官方 Garmin 直连。不会保存密码和验证码。令牌保存在当前 Windows 用户的受保护存储中；断开连接会在本地清除它们。"sv, "實驗性的非官方 Garmin 直接連線。不會儲存密碼和驗證碼。權杖會保存在目前 Windows 使用者的受保護儲存空間中；中斷連線會在本機清除它們。"sv, "Garmin への実験的な非公式の直接接続です。パスワードと確認コードは保存されません。トークンは現在の Windows ユーザーの保護されたストレージに保存され、接続を解除するとローカルから消去されます。"sv, "Experimentelle, inoffizielle Direktverbindung zu Garmin. Passwörter und Bestätigungscodes werden nicht gespeichert. Tokens liegen im geschützten Speicher des aktuellen Windows-Benutzers; Trennen löscht sie lokal."sv, "Connexion directe à Garmin, expérimentale et non officielle. Les mots de passe et les codes de vérification ne sont pas enregistrés. Les jetons sont conservés dans le stockage protégé de l'utilisateur Windows actuel\u00A0; la déconnexion les efface localement."sv, "Connessione diretta a Garmin, sperimentale e non ufficiale. Password e codici di verifica non vengono salvati. I token usano l'archiviazione protetta dell'utente Windows corrente; la disconnessione li cancella in locale."sv, "Garmin에 직접 연결하는 실험적인 비공식 연결입니다. 비밀번호와 인증 코드는 저장되지 않습니다. 토큰은 현재 Windows 사용자의 보호된 저장소에 보관되며, 연결을 해제하면 로컬에서 삭제됩니다."sv}},
    {"garmin.storageFailed"sv, {"Could not save the connection securely. Please try again."sv, "无法安全地保存连接，请重试。"sv, "無法安全地儲存連線，請再試一次。"sv, "接続を安全に保存できませんでした。もう一度お試しください。"sv, "Die Verbindung konnte nicht sicher gespeichert werden. Bitte versuchen Sie es erneut."sv, "Impossible d'enregistrer la connexion de façon sécurisée. Veuillez réessayer."sv, "Impossibile salvare la connessione in modo sicuro. Riprova."sv, "연결을 안전하게 저장할 수 없습니다. 다시 시도하세요."sv}},
    {"garmin.tooLarge"sv, {"The activity file exceeds the import limit."sv, "活动文件超出导入上限。"sv, "活動檔案超過匯入上限。"sv, "アクティビティ ファイルがインポートの上限を超えています。"sv, "Die Aktivitätsdatei überschreitet die Importgrenze."sv, "Le fichier d'activité dépasse la limite d'importation."sv, "Il file dell'attività supera il limite di importazione."sv, "활동 파일이 가져오기 한도를 초과합니다."sv}},
    {"garmin.unchecked"sv, {"Unable to verify connection"sv, "无法验证连接"sv, "無法驗證連線"sv, "接続を確認できません"sv, "Verbindung kann nicht geprüft werden"sv, "Impossible de vérifier la connexion"sv, "Impossibile verificare la connessione"sv, "연결을 확인할 수 없음"sv}},
    {"garmin.unsupported"sv, {"This Garmin login response is not supported yet. Please import a FIT file from Files."sv, "暂不支持此 Garmin 登录响应。请从“文件”导入 FIT 文件。"sv, "尚不支援此 Garmin 登入回應。請從「檔案」匯入 FIT 檔案。"sv, "この Garmin のサインイン応答にはまだ対応していません。［ファイル］から FIT ファイルをインポートしてください。"sv, "Diese Antwort der Garmin-Anmeldung wird noch nicht unterstützt. Bitte importieren Sie eine FIT-Datei über „Dateien“."sv, "Cette réponse de connexion Garmin n'est pas encore prise en charge. Importez un fichier FIT depuis Fichiers."sv, "Questa risposta di accesso Garmin non è ancora supportata. Importa un file FIT da File."sv, "이 Garmin 로그인 응답은 아직 지원되지 않습니다. 파일에서 FIT 파일을 가져오세요."sv}},
    {"garmin.verify"sv, {"Verify"sv, "验证"sv, "驗證"sv, "確認"sv, "Bestätigen"sv, "Vérifier"sv, "Verifica"sv, "인증"sv}},
    {"garmin.working"sv, {"Working…"sv, "正在处理…"sv, "正在處理…"sv, "処理しています…"sv, "Wird bearbeitet…"sv, "Traitement en cours…"sv, "Elaborazione in corso…"sv, "처리하는 중…"sv}},
}};
// clang-format on

constexpr bool keys_in_byte_order() {
    for (std::size_t i = 1; i < kImportTexts.size(); ++i) {
        if (!(kImportTexts[i - 1].key < kImportTexts[i].key)) {
            return false;
        }
    }
    return true;
}
static_assert(keys_in_byte_order(), "the lookup searches the keys in byte order");

constexpr std::string_view kFallbackKey = "activity.failed"sv;

std::size_t language_index(std::string_view language) noexcept {
    for (const UiLanguageInfo& info : kUiLanguages) {
        if (info.tag == language) {
            return static_cast<std::size_t>(info.language);
        }
    }
    return static_cast<std::size_t>(kUiEnglish);
}

const ImportTextRow* find_row(std::string_view key) noexcept {
    const auto it = std::lower_bound(
        kImportTexts.begin(), kImportTexts.end(), key,
        [](const ImportTextRow& row, std::string_view wanted) { return row.key < wanted; });
    return it != kImportTexts.end() && it->key == key ? &*it : nullptr;
}

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::span<const ImportTextRow> import_text_table() noexcept {
    return kImportTexts;
}

std::string_view import_text(std::string_view language, std::string_view key) noexcept {
    if (const ImportTextRow* row = find_row(key)) {
        return row->text[language_index(language)];
    }
    return find_row(kFallbackKey)->text[static_cast<std::size_t>(kUiEnglish)];
}

std::string_view select_import_language(std::string_view tag) {
    std::string lowered;
    lowered.reserve(tag.size());
    for (char c : tag) {
        lowered += c == '_' ? '-' : lower_ascii(c);
    }
    const std::string_view text = lowered;
    const std::string_view primary = text.substr(0, text.find('-'));
    if (primary == "zh") {
        for (std::string_view simplified : {"zh"sv, "zh-cn"sv, "zh-sg"sv, "zh-hans"sv}) {
            if (text == simplified) {
                return ui_language_info(kUiSimplifiedChinese).tag;
            }
        }
        for (std::string_view traditional : {"zh-tw"sv, "zh-hk"sv, "zh-mo"sv, "zh-hant"sv}) {
            if (text == traditional) {
                return ui_language_info(kUiTraditionalChinese).tag;
            }
        }
        if (text.starts_with("zh-hans-")) {
            return ui_language_info(kUiSimplifiedChinese).tag;
        }
        if (text.starts_with("zh-hant-")) {
            return ui_language_info(kUiTraditionalChinese).tag;
        }
        return ui_language_info(kUiEnglish).tag;
    }
    for (const UiLanguageInfo& info : kUiLanguages) {
        if (info.tag == primary) {
            return info.tag;
        }
    }
    return ui_language_info(kUiEnglish).tag;
}

} // namespace vtc
