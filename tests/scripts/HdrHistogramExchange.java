// zkt load's histogram logs against HdrHistogram's own Java library, run as a
// single source file by the load tests:
//   read FILE:  prints "count max p50 p99" of the log's intervals added up
//   write FILE: writes one interval of the values 1000, 2000, ... 1000000
//               (1 ms to 1 s in microseconds) as HdrHistogram's writer does
import java.io.File;
import java.io.PrintStream;
import org.HdrHistogram.EncodableHistogram;
import org.HdrHistogram.Histogram;
import org.HdrHistogram.HistogramLogReader;
import org.HdrHistogram.HistogramLogWriter;

public class HdrHistogramExchange {
    public static void main(String[] arguments) throws Exception {
        File file = new File(arguments[1]);
        if (arguments[0].equals("read")) {
            HistogramLogReader reader = new HistogramLogReader(file);
            Histogram sum = new Histogram(3);
            EncodableHistogram interval;
            while ((interval = reader.nextIntervalHistogram()) != null)
                sum.add((Histogram) interval);
            System.out.println(sum.getTotalCount() + " " + sum.getMaxValue() + " "
                               + sum.getValueAtPercentile(50) + " "
                               + sum.getValueAtPercentile(99));
            return;
        }
        Histogram histogram = new Histogram(3600000000L, 3);
        for (long value = 1000; value <= 1000000; value += 1000)
            histogram.recordValue(value);
        histogram.setStartTimeStamp(1700000000000L);
        histogram.setEndTimeStamp(1700000002000L);
        try (PrintStream out = new PrintStream(file)) {
            HistogramLogWriter writer = new HistogramLogWriter(out);
            writer.outputLogFormatVersion();
            writer.outputStartTime(1700000000000L);
            writer.setBaseTime(1700000000000L);
            writer.outputLegend();
            writer.outputIntervalHistogram(histogram);
        }
    }
}
