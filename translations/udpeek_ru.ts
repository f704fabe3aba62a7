<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>CopyBound</name>
    <message>
        <source>The copy would take about %1, more than the %2 a copy may take.</source>
        <translation>Копия заняла бы около %1, больше допустимых для копии %2.</translation>
    </message>
    <message>
        <source>The copy would take %1, more than the %2 a copy may take.</source>
        <translation>Копия заняла бы %1, больше допустимых для копии %2.</translation>
    </message>
    <message>
        <source>Save the selection to a file instead?</source>
        <translation>Сохранить выделенное в файл вместо этого?</translation>
    </message>
    <message>
        <source>Save As…</source>
        <translation>Сохранить как…</translation>
    </message>
    <message>
        <source>Cannot copy: %1</source>
        <translation>Не удаётся скопировать: %1</translation>
    </message>
</context>
<context>
    <name>HexCopy</name>
    <message>
        <source>typed</source>
        <translation>набрано</translation>
    </message>
</context>
<context>
    <name>LogSaver</name>
    <message>
        <source>Saving the log…</source>
        <translation>Сохранение журнала…</translation>
    </message>
    <message>
        <source>Text files (*.txt)</source>
        <translation>Текстовые файлы (*.txt)</translation>
    </message>
    <message>
        <source>Text with arrival times (*.txt)</source>
        <translation>Текст со временем прихода (*.txt)</translation>
    </message>
    <message>
        <source>Save Log As</source>
        <translation>Сохранить журнал как</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Все файлы (*)</translation>
    </message>
    <message>
        <source>udpeek log.txt</source>
        <translation>журнал udpeek.txt</translation>
    </message>
    <message>
        <source>Cannot save the log to %1: %2</source>
        <translation>Не удаётся сохранить журнал в %1: %2</translation>
    </message>
    <message>
        <source>Log to File</source>
        <translation>Запись журнала в файл</translation>
    </message>
</context>
<context>
    <name>SendText</name>
    <message>
        <source>&apos;%1&apos; is not a valid port number</source>
        <translation>«%1» — недопустимый номер порта</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a valid IPv4 address</source>
        <translation>«%1» — недопустимый адрес IPv4</translation>
    </message>
    <message>
        <source>Cannot send to %1: %2</source>
        <translation>Не удаётся отправить на %1: %2</translation>
    </message>
</context>
<context>
    <name>TFindDialog</name>
    <message>
        <source>Find</source>
        <translation>Поиск</translation>
    </message>
    <message>
        <source>Fi&amp;nd what:</source>
        <translation>&amp;Найти:</translation>
    </message>
    <message>
        <source>Find what</source>
        <translation>Найти</translation>
    </message>
    <message>
        <source>Match &amp;case</source>
        <translation>&amp;Учитывать регистр</translation>
    </message>
    <message>
        <source>&amp;Whole word</source>
        <translation>&amp;Слово целиком</translation>
    </message>
    <message>
        <source>Wrap ar&amp;ound</source>
        <translation>По &amp;кругу</translation>
    </message>
    <message>
        <source>Direction</source>
        <translation>Направление</translation>
    </message>
    <message>
        <source>&amp;Up</source>
        <translation>&amp;Вверх</translation>
    </message>
    <message>
        <source>&amp;Down</source>
        <translation>Вн&amp;из</translation>
    </message>
    <message>
        <source>&amp;Find Next</source>
        <translation>Найти &amp;далее</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Searching</source>
        <translation>Поиск идёт</translation>
    </message>
</context>
<context>
    <name>TFollowMark</name>
    <message>
        <source>New lines below; press to go to the end and follow new lines</source>
        <translation>Ниже новые строки; нажмите, чтобы перейти в конец и следить за новыми строками</translation>
    </message>
    <message>
        <source>Go to the end and follow new lines (Ctrl+End)</source>
        <translation>Перейти в конец и следить за новыми строками (Ctrl+End)</translation>
    </message>
    <message numerus="yes">
        <source>▼ %1 new</source>
        <comment>the number of lines that came since</comment>
        <translation>
            <numerusform>▼ %1 новая</numerusform>
            <numerusform>▼ %1 новые</numerusform>
            <numerusform>▼ %1 новых</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>Port</source>
        <translation>Порт</translation>
    </message>
    <message>
        <source>Peer port</source>
        <translation>Порт собеседника</translation>
    </message>
    <message>
        <source>Peer address</source>
        <translation>Адрес собеседника</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>Журнал</translation>
    </message>
    <message>
        <source>&amp;Save Log As…</source>
        <translation>Со&amp;хранить журнал как…</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a valid port number</source>
        <translation>«%1» — недопустимый номер порта</translation>
    </message>
    <message>
        <source>Copy as &amp;Hex</source>
        <translation>Копировать в &amp;шестнадцатеричном виде</translation>
    </message>
    <message>
        <source>Cannot listen on %1: %2</source>
        <translation>Не удаётся слушать %1: %2</translation>
    </message>
    <message>
        <source>UDP port %1</source>
        <translation>UDP-порт %1</translation>
    </message>
    <message>
        <source>Stop Listen&amp;ing</source>
        <translation>Прекратить пр&amp;иём</translation>
    </message>
    <message>
        <source>Logging to %1 stopped: %2</source>
        <translation>Запись журнала в %1 остановлена: %2</translation>
    </message>
    <message>
        <source>Lo&amp;g to File…</source>
        <translation>&amp;Записывать журнал в файл…</translation>
    </message>
    <message>
        <source>Lo&amp;g to File… (%1)</source>
        <translation>&amp;Записывать журнал в файл… (%1)</translation>
    </message>
    <message>
        <source>Logging to %1</source>
        <translation>Журнал записывается в %1</translation>
    </message>
    <message>
        <source>Cannot log to %1: %2</source>
        <translation>Не удаётся записывать журнал в %1: %2</translation>
    </message>
    <message>
        <source>Receiving on %1 stopped: %2</source>
        <translation>Приём на %1 остановлен: %2</translation>
    </message>
    <message>
        <source>Writing the log to %1…</source>
        <translation>Запись журнала в %1…</translation>
    </message>
</context>
<context>
    <name>THexClipboard</name>
    <message>
        <source>Copying as hex…</source>
        <translation>Копирование в шестнадцатеричном виде…</translation>
    </message>
</context>
<context>
    <name>TLinePresenter</name>
    <message>
        <source>Out of memory: the datagrams that could not be kept are counted as lost</source>
        <translation>Не хватает памяти: датаграммы, которые не удалось сохранить, учтены как потерянные</translation>
    </message>
</context>
<context>
    <name>TLogFile</name>
    <message>
        <source>the file was deleted</source>
        <translation>файл удалён</translation>
    </message>
    <message>
        <source>the disk does not keep up with the lines</source>
        <translation>диск не успевает записывать строки</translation>
    </message>
</context>
<context>
    <name>TLogStore</name>
    <message>
        <source>The log cannot keep its lines in %1 (%2), so it keeps them in memory</source>
        <translation>Журнал не может хранить строки в %1 (%2) и держит их в памяти</translation>
    </message>
    <message>
        <source>The log can no longer write to %1 (%2): it keeps the lines it has, and holds the new ones in memory</source>
        <translation>Журнал больше не может писать в %1 (%2): имеющиеся строки он сохраняет, а новые держит в памяти</translation>
    </message>
</context>
<context>
    <name>TMemo</name>
    <message>
        <source>Copying…</source>
        <translation>Копирование…</translation>
    </message>
    <message>
        <source>Arrived %1</source>
        <translation>Пришла %1</translation>
    </message>
    <message>
        <source>&amp;Find…</source>
        <translation>&amp;Найти…</translation>
    </message>
    <message>
        <source>Find &amp;Next</source>
        <translation>Найти &amp;далее</translation>
    </message>
    <message>
        <source>Find Pre&amp;vious</source>
        <translation>Найти &amp;ранее</translation>
    </message>
    <message>
        <source>F&amp;ollow New Lines</source>
        <translation>Сл&amp;едить за новыми строками</translation>
    </message>
    <message>
        <source>Show &amp;Arrival Times</source>
        <translation>Показывать время п&amp;рихода</translation>
    </message>
    <message>
        <source>C&amp;lear Log</source>
        <translation>Очистить &amp;журнал</translation>
    </message>
    <message>
        <source>Not following new lines</source>
        <translation>Новые строки не отслеживаются</translation>
    </message>
    <message>
        <source>Show Scroll &amp;Bar</source>
        <translation>Показывать по&amp;лосу прокрутки</translation>
    </message>
    <message>
        <source>Fit Log to &amp;Window</source>
        <translation>Растянуть журнал н&amp;а всё окно</translation>
    </message>
</context>
<context>
    <name>TMemoFind</name>
    <message>
        <source>Cannot find &quot;%1&quot;</source>
        <translation>Не найдено «%1»</translation>
    </message>
    <message>
        <source>Cannot find &quot;%1…&quot; (%2 characters)</source>
        <translation>Не найдено «%1…» (символов: %2)</translation>
    </message>
</context>
</TS>
